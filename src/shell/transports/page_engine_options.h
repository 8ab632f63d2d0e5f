#pragma once

namespace tavelo::shell {

// Options of the JavaScript engine of the window's web process, which reads them from the environment it
// starts with. Every collection of the page's heap is a full one: young-generation collections never free
// what the code compiled and the caches built while a page runs hold outside the heap, and the pages
// allocate too little for a full collection to come on its own, so each recording left some megabytes in
// the web process until one did. The page heap is a few megabytes, so a full collection costs about what
// a young one does. The program's own engine (it reads the page's replies) keeps the options it had, and
// a value already in the environment is kept. Called once, before the program starts its threads.
void set_page_engine_options();

}  // namespace tavelo::shell

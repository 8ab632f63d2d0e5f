#pragma once

namespace tavelo::shell {

// Options of the page's JavaScript engine, which the web process reads from the environment it starts
// with. Every collection of the page's heap is a full one: the heap's young-generation collections never
// free what the code compiled and the caches built while a page runs hold outside the heap, and the pages
// allocate too little for a full collection to come on its own, so each recording left some megabytes in
// the web process until one did. The page heap is a few megabytes, so a full collection costs about what
// a young one does. A value already in the environment is kept. Called once, before the program starts
// its threads.
void set_page_engine_options();

}  // namespace tavelo::shell

# tavelo_add_library(NAME SOURCES...): a static library of our own code with the project's flags.
function(tavelo_add_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${TAVELO_WARNINGS})
endfunction()

# tavelo_add_object_library(NAME SOURCES...): the same as objects, linked whole into whatever takes them.
function(tavelo_add_object_library name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${TAVELO_WARNINGS})
endfunction()

# tavelo_add_room(NAME SOURCES...): a subsystem's library, linked into the application.
function(tavelo_add_room name)
  tavelo_add_library(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVELO_ROOM_LIBS ${name})
endfunction()

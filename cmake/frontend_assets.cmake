# Builds the pages with Vite and compiles them into the `tavelo_assets` library
# (see src/shell/asset_table.h for what it defines). Their type check and lint are not build steps, which
# the program would wait for: scripts/test runs them beside the tests (`npm run build` does all three).

set(TAVELO_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
if(NOT EXISTS ${TAVELO_FRONTEND_DIR}/node_modules)
  message(FATAL_ERROR "frontend/node_modules is missing: run scripts/setup first")
endif()

find_program(TAVELO_NODE node REQUIRED)
find_program(TAVELO_NPM npm REQUIRED)
# Renders the application icon (one drawing) into the window's, the desktop's and the favicon's sizes.
find_program(TAVELO_RSVG_CONVERT rsvg-convert REQUIRED)
set(TAVELO_ICON_SVG ${TAVELO_FRONTEND_DIR}/public/icons/tavelo.svg)

# scripts/ holds code the build configuration runs (how the texts are grouped).
file(GLOB_RECURSE TAVELO_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${TAVELO_FRONTEND_DIR}/src/*
  ${TAVELO_FRONTEND_DIR}/scripts/*
  ${TAVELO_FRONTEND_DIR}/public/*)
file(GLOB TAVELO_FRONTEND_CONFIG CONFIGURE_DEPENDS
  ${TAVELO_FRONTEND_DIR}/*.html
  ${TAVELO_FRONTEND_DIR}/package.json
  ${TAVELO_FRONTEND_DIR}/package-lock.json
  ${TAVELO_FRONTEND_DIR}/tsconfig.json
  ${TAVELO_FRONTEND_DIR}/tsconfig.node.json
  ${TAVELO_FRONTEND_DIR}/eslint.config.js
  ${TAVELO_FRONTEND_DIR}/vite.config.ts)
list(FILTER TAVELO_FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

# Each build folder keeps its own copy of the built pages, so parallel build folders never race on frontend/dist.
set(TAVELO_PAGES_DIR ${CMAKE_BINARY_DIR}/frontend-dist)
set(TAVELO_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_generated.cpp)
set(TAVELO_ASSETS_STAMP ${CMAKE_BINARY_DIR}/generated/assets.stamp)

# The pages do not depend on the build type: a sanitizer build in CI embeds those the release build made
# just before (scripts/test) instead of building them again.
set(TAVELO_PAGES_FROM "" CACHE PATH "A build folder whose built pages this one embeds instead of its own")
if(TAVELO_PAGES_FROM)
  set(TAVELO_ASSETS_CPP ${TAVELO_PAGES_FROM}/generated/assets_generated.cpp)
  if(NOT EXISTS ${TAVELO_ASSETS_CPP})
    message(FATAL_ERROR "TAVELO_PAGES_FROM: ${TAVELO_ASSETS_CPP} is missing: build ${TAVELO_PAGES_FROM} first")
  endif()
  # The rendered icons the desktop entry installs, under this folder's name; a folder left by a build that
  # made its own pages gives way to the link.
  add_custom_command(OUTPUT ${TAVELO_PAGES_DIR}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${TAVELO_PAGES_DIR}
                     COMMAND ${CMAKE_COMMAND} -E create_symlink ${TAVELO_PAGES_FROM}/frontend-dist ${TAVELO_PAGES_DIR}
                     VERBATIM)
  add_custom_target(tavelo_pages DEPENDS ${TAVELO_PAGES_DIR})
else()
  # The generator leaves the .cpp untouched when the pages did not change; the stamp records that the
  # step ran, and the .cpp as a byproduct lets Ninja skip the C++ rebuild (restat).
  add_custom_command(
    OUTPUT ${TAVELO_ASSETS_STAMP}
    BYPRODUCTS ${TAVELO_ASSETS_CPP}
    COMMAND ${TAVELO_NPM} run --silent bundle -- --outDir ${TAVELO_PAGES_DIR} --emptyOutDir --logLevel warn
    COMMAND ${TAVELO_NODE} ${CMAKE_SOURCE_DIR}/scripts/render-icons.mjs ${TAVELO_ICON_SVG} ${TAVELO_PAGES_DIR}
            ${TAVELO_RSVG_CONVERT}
    COMMAND ${TAVELO_NODE} ${CMAKE_SOURCE_DIR}/scripts/gen-assets.mjs ${TAVELO_PAGES_DIR} ${TAVELO_ASSETS_CPP}
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVELO_ASSETS_STAMP}
    DEPENDS ${TAVELO_FRONTEND_SOURCES} ${TAVELO_FRONTEND_CONFIG} ${CMAKE_SOURCE_DIR}/scripts/gen-assets.mjs
            ${CMAKE_SOURCE_DIR}/scripts/render-icons.mjs
    WORKING_DIRECTORY ${TAVELO_FRONTEND_DIR}
    COMMENT "Building pages and the embedded asset table"
    VERBATIM)
  add_custom_target(tavelo_pages DEPENDS ${TAVELO_ASSETS_STAMP})
endif()

add_library(tavelo_assets STATIC ${TAVELO_ASSETS_CPP})
add_dependencies(tavelo_assets tavelo_pages)
target_include_directories(tavelo_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_features(tavelo_assets PUBLIC cxx_std_20)

# Third-party code fetched by scripts/setup into third_party/_deps (never committed):
#   whisper      static library: whisper.cpp 1.9.3 with its ggml (symbols prefixed wsp_ggml_)
#   onnxruntime  imported shared library: ONNX Runtime 1.29.0 C/C++ API
#   TAVELO_SILERO_MODEL  path of the Silero VAD model (h/c-state variant)
# and tavelo_embed_binary() to compile a binary file into a target.

set(TAVELO_DEPS_DIR "${PROJECT_SOURCE_DIR}/third_party/_deps")
set(TAVELO_SILERO_MODEL "${TAVELO_DEPS_DIR}/silero/silero_vad_legacy.onnx")
set(_tavelo_whisper_dir "${TAVELO_DEPS_DIR}/whisper.cpp")
set(_tavelo_ort_dir "${TAVELO_DEPS_DIR}/onnxruntime")

set(_tavelo_missing_deps "")
foreach(_f
    "${_tavelo_whisper_dir}/whisper.h"
    "${_tavelo_ort_dir}/lib/libonnxruntime.so.1"
    "${_tavelo_ort_dir}/include/onnxruntime_cxx_api.h"
    "${TAVELO_SILERO_MODEL}")
  if(NOT EXISTS "${_f}")
    list(APPEND _tavelo_missing_deps "${_f}")
  endif()
endforeach()
if(_tavelo_missing_deps)
  list(JOIN _tavelo_missing_deps "\n  " _tavelo_missing_list)
  message(FATAL_ERROR
    "Third-party files are missing:\n  ${_tavelo_missing_list}\n"
    "Run scripts/setup (as root on Debian 12) to install them, then configure again.")
endif()

# --- whisper.cpp + ggml, CPU only --------------------------------------------
set(_w "${_tavelo_whisper_dir}")
add_library(whisper STATIC
  ${CMAKE_CURRENT_LIST_DIR}/whisper_with_state_rewind.cpp
  ${_w}/ggml.c
  ${_w}/ggml.cpp
  ${_w}/ggml-alloc.c
  ${_w}/ggml-backend.cpp
  ${_w}/ggml-backend-dl.cpp
  ${_w}/ggml-backend-meta.cpp
  ${_w}/ggml-backend-reg.cpp
  ${_w}/ggml-opt.cpp
  ${_w}/ggml-quants.c
  ${_w}/ggml-threading.cpp
  ${_w}/gguf.cpp
  ${_w}/ggml-cpu/ggml-cpu.c
  ${_w}/ggml-cpu/ggml-cpu.cpp
  ${_w}/ggml-cpu/binary-ops.cpp
  ${_w}/ggml-cpu/unary-ops.cpp
  ${_w}/ggml-cpu/ops.cpp
  ${_w}/ggml-cpu/quants.c
  ${_w}/ggml-cpu/repack.cpp
  ${_w}/ggml-cpu/traits.cpp
  ${_w}/ggml-cpu/vec.cpp
  ${_w}/ggml-cpu/amx/amx.cpp
  ${_w}/ggml-cpu/amx/mmq.cpp
  ${_w}/ggml-cpu/arch/x86/quants.c
  ${_w}/ggml-cpu/arch/x86/repack.cpp
)
target_compile_definitions(whisper PRIVATE
  _GNU_SOURCE WSP_GGML_USE_CPU WSP_GGML_USE_CPU_REPACK NDEBUG)
# Inference speed matters even in Debug builds; these flags come after the
# configuration's own, so -O3 wins. x86-64-v3 is AVX2/FMA/F16C, portable to
# any recent x86 machine (unlike -march=native). Warnings are upstream's business.
# The AddressSanitizer and UndefinedBehaviorSanitizer build checks our code, not upstream's: instrumented,
# whisper.cpp's inference took a third of the CPU of the window soak, which transcribes there, and its compile
# a ninth of the build's. Its allocations still go through the sanitizer's malloc and new (replaced
# process-wide), and only its C interface is crossed; libstdc++ annotates no container unless
# _GLIBCXX_SANITIZE_VECTOR is defined (it is not), so a container filled on one side cannot look overflowed on
# the other. The ThreadSanitizer build keeps it instrumented, as hand-overs through code it cannot see read as
# races, and at its -O1: instrumented at -O3, ggml's kernels take minutes a file to compile.
if("thread" IN_LIST TAVELO_SANITIZE)
  target_compile_options(whisper PRIVATE -march=x86-64-v3 -w)
else()
  target_compile_options(whisper PRIVATE -march=x86-64-v3 -O3 -w)
  if(TAVELO_SANITIZE)
    target_compile_options(whisper PRIVATE -fno-sanitize=all)
  endif()
endif()
target_include_directories(whisper SYSTEM PUBLIC "${_w}")
target_include_directories(whisper PRIVATE "${_w}/ggml-cpu")
# ggml's own thread pool spends a fifth of a transcription in its barrier; with OpenMP (upstream's
# default build) a live segment is transcribed about a quarter sooner.
find_package(OpenMP REQUIRED COMPONENTS C CXX)
target_compile_definitions(whisper PRIVATE WSP_GGML_USE_OPENMP)
target_link_libraries(whisper PUBLIC Threads::Threads m OpenMP::OpenMP_C OpenMP::OpenMP_CXX)

# --- ONNX Runtime ------------------------------------------------------------
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION "${_tavelo_ort_dir}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_tavelo_ort_dir}/include"
  INTERFACE_INCLUDE_DIRECTORIES "${_tavelo_ort_dir}/include")
# The library is not on the system search path: every target built from here
# on can find it at run time from the build tree.
list(APPEND CMAKE_BUILD_RPATH "${_tavelo_ort_dir}/lib")

# --- tavelo_embed_binary(TARGET SYMBOL FILE) -----------------------------------
# Compiles FILE into TARGET as
#   namespace tavelo::embedded { extern const unsigned char SYMBOL[];
#                                extern const std::size_t SYMBOL_size; }
# declared in the generated header <tavelo/embedded/SYMBOL.h>, which TARGET and
# its dependants can include. The bytes are pulled in by the assembler
# (.incbin), so a large file costs no compile time; the generated source
# carries the file's hash so that the build and ccache notice when it changes.
set(_tavelo_embed_script "${CMAKE_CURRENT_LIST_DIR}/embed_binary.cmake")

function(tavelo_embed_binary target symbol file)
  if(NOT symbol MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "tavelo_embed_binary: '${symbol}' is not a C++ identifier")
  endif()
  get_filename_component(file "${file}" ABSOLUTE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded/${target}")
  set(header "${out_dir}/include/tavelo/embedded/${symbol}.h")
  set(source "${out_dir}/${symbol}.cpp")

  file(MAKE_DIRECTORY "${out_dir}/include/tavelo/embedded")
  file(CONFIGURE OUTPUT "${header}" CONTENT [=[
// Generated by tavelo_embed_binary from @file@; do not edit.
#pragma once
#include <cstddef>

namespace tavelo::embedded {
extern const unsigned char @symbol@[];
extern const std::size_t @symbol@_size;
}  // namespace tavelo::embedded
]=] @ONLY)

  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${file}" "-DOUTPUT=${source}" "-DSYMBOL=${symbol}"
            -P "${_tavelo_embed_script}"
    DEPENDS "${file}" "${_tavelo_embed_script}"
    COMMENT "Embedding ${file} as tavelo::embedded::${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  target_include_directories(${target} PUBLIC "${out_dir}/include")
endfunction()

# Unity builds: each of our targets compiles its sources in batches, one translation unit per batch. Nearly
# every source includes the JSON library's templates, which cost most of a compile; a batch pays for them
# once. (Third-party targets are made before this file is included and stay as they are.)
option(TAVELO_UNITY_BUILD "Compile our sources in batches" ON)
if(TAVELO_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  set(CMAKE_UNITY_BUILD_UNIQUE_ID TAVELO_UNITY_ID)
  # g++ warns of a class whose member's type is in an anonymous namespace when the class is not in the
  # main file, as a hint for headers; in a batch no source is the main file.
  list(APPEND TAVELO_WARNINGS -Wno-subobject-linkage)
endif()

# Sources that define a helper of the same name as a neighbour in their batch compile alone, and so do
# those a program must be able to leave out of a static library (a batch is linked whole or not at all).
set(TAVELO_UNITY_ALONE
  src/app/composition_root.cpp
  src/shell/page_components/page_components.cpp
  src/app/outbound/crash_report_client.cpp
  src/database/repositories/scorecard_repository.cpp
  src/meeting_files/recording_saver.cpp
  src/net/download.cpp
  src/parakeet_engine/parakeet_engine.cpp
  src/recording/recording_wrappers.cpp
  src/watch/mic_watcher_commands.cpp
  src/watch/system_audio_commands.cpp
  src/whisper_engine/parallel/parallel_commands.cpp
  src/whisper_engine/parallel/system_monitor.cpp
  tests/calendar/calendar_sync_test.cpp
  tests/meeting_files/recording_to_folder_test.cpp
  tests/page_components/updater_test.cpp
  tests/recording/full_disk_recovery_test.cpp
  tests/recording/private_recording_e2e_test.cpp
  tests/recording/recorded_interview_e2e_test.cpp
  tests/recording/recording_recovery_test.cpp
  tests/recording/recording_start_e2e_test.cpp
  tests/recording/stop_kill_e2e_test.cpp
  tests/shell/webkit_byte_reply_test.cpp
  tests/whisper_engine/engine_test.cpp)

# Every source names its log target `kLogTarget` in an anonymous namespace; within a batch each source gets
# its own name for it. Called once at the end (after the sources' properties above are set), for every target made below `dir`.
function(tavelo_unity_log_targets dir)
  if(NOT TAVELO_UNITY_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE absolute)
        cmake_path(RELATIVE_PATH absolute BASE_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE relative)
        if(relative IN_LIST TAVELO_UNITY_ALONE)
          set_source_files_properties("${absolute}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD_CODE_BEFORE_INCLUDE
          "#define TAVELO_UNITY_NAME2(a, b) a##b\n#define TAVELO_UNITY_NAME(a, b) TAVELO_UNITY_NAME2(a, b)\n#define kLogTarget TAVELO_UNITY_NAME(kLogTarget_, TAVELO_UNITY_ID)"
        UNITY_BUILD_CODE_AFTER_INCLUDE
          "#undef kLogTarget\n#undef TAVELO_UNITY_NAME\n#undef TAVELO_UNITY_NAME2")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tavelo_unity_log_targets("${subdir}")
  endforeach()
endfunction()

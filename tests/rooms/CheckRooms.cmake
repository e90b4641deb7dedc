# The include arrows between the codec's rooms point one way only:
#   codec/CodeFormats.cpp (the list of formats) -> codec/fixed, codec/adaptive
#   codec/fixed -> codec/search -> codec/*.h (the format interface, the run context, Parallel.h,
#   Cpu.h) -> image/, platform/; codec/adaptive -> codec/*.h.
# Run as cmake -DROOT=<source tree> -P CheckRooms.cmake; lists every include against the rule.
cmake_minimum_required(VERSION 3.20)

set(rules
    # folder | file glob | included prefixes it must not use, comma-separated
    "codec|*.h|codec/fixed/,codec/search/,codec/adaptive/"
    "codec|*.cpp|codec/fixed/,codec/search/,codec/adaptive/"
    "codec/search|*|codec/fixed/,codec/adaptive/"
    "codec/fixed|*|codec/adaptive/"
    "codec/adaptive|*|codec/fixed/,codec/search/")
# The one place that knows every format, and the whole picture's code, which writes version 4
# of the adaptive format.
set(allowed "codec/CodeFormats.cpp" "codec/PictureCode.cpp")

set(broken "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 folder)
  list(GET parts 1 pattern)
  list(SUBLIST parts 2 -1 forbidden)
  file(GLOB files RELATIVE ${ROOT} ${ROOT}/${folder}/${pattern})
  foreach(file IN LISTS files)
    if(file IN_LIST allowed OR IS_DIRECTORY ${ROOT}/${file})
      continue()
    endif()
    file(STRINGS ${ROOT}/${file} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(prefix IN LISTS forbidden)
        string(FIND "${line}" "\"${prefix}" at)
        if(at GREATER_EQUAL 0)
          list(APPEND broken "${file}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "includes against the direction of the codec's rooms:\n  ${text}")
endif()

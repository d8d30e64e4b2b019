# SPDX-License-Identifier: MIT
# Fails when a source file of a folder includes a header it may not see:
# only its own headers, those of ALLOWED folders, the SYSTEM headers named
# and the C++ standard library. A breach such as the Win32 subset's header in
# linux/ or a Linux header in ports/ then stops the build instead of waiting
# for a review.
#
#     cmake -DFOLDER=linux -DALLOWED=ports,scan -DSYSTEM=fcntl.h,unistd.h -DSOURCE_DIR=... -DSTAMP=... -P include_boundary.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
string(REPLACE "," ";" SYSTEM "${SYSTEM}")

set(standard_headers
  algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
  climits clocale cmath codecvt compare complex concepts condition_variable coroutine csetjmp csignal
  cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
  expected filesystem format forward_list fstream functional future initializer_list iomanip ios iosfwd
  iostream istream iterator latch limits list locale map memory memory_resource mutex new numbers numeric
  optional ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
  source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
  system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
  variant vector version)

set(visible ${standard_headers} ${SYSTEM})
foreach(folder ${FOLDER} ${ALLOWED})
  file(GLOB headers RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h)
  list(APPEND visible ${headers})
endforeach()

file(GLOB sources ${SOURCE_DIR}/${FOLDER}/*.cpp ${SOURCE_DIR}/${FOLDER}/*.h)
set(breaches "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      string(APPEND breaches "\n  ${source}: ${line}")
      continue()
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST visible)
      string(APPEND breaches "\n  ${source}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(breaches)
  string(REPLACE ";" "/, " allowed_text "${ALLOWED}")
  message(FATAL_ERROR "${FOLDER}/ may include only its own headers, those of ${allowed_text}/, "
                      "the system headers named for it and the C++ standard library; these are outside:${breaches}")
endif()
file(TOUCH ${STAMP})

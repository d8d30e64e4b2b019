# SPDX-License-Identifier: MIT
# Debian's nlohmann-json headers for the mingw-w64 build. The headers live in
# /usr/include, whose glibc headers must not shadow mingw-w64's own, so the
# include path is a folder holding nothing but a link to them.
set(nlohmann_json_include ${CMAKE_BINARY_DIR}/nlohmann_json/include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "no /usr/include/nlohmann/json.hpp (Debian's nlohmann-json3-dev)")
  return()
endif()
file(MAKE_DIRECTORY ${nlohmann_json_include})
file(CREATE_LINK /usr/include/nlohmann ${nlohmann_json_include}/nlohmann SYMBOLIC)

if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_json_include})
endif()

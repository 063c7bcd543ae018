# Run with cmake -P: gzips every file under SRC_DIR (and under GEN_DIR when
# given: files the build made) and writes OUT_DIR/FUNC.cpp (byte arrays and a
# lookup function) and OUT_DIR/FUNC.h.
cmake_minimum_required(VERSION 3.25)
foreach(var SRC_DIR OUT_DIR FUNC GZIP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_assets_script: ${var} is not set")
  endif()
endforeach()

set(mime_html "text/html")
set(mime_htm "text/html")
set(mime_js "text/javascript")
set(mime_mjs "text/javascript")
set(mime_css "text/css")
set(mime_json "application/json")
set(mime_map "application/json")
set(mime_webmanifest "application/manifest+json")
set(mime_txt "text/plain")
set(mime_xml "application/xml")
set(mime_svg "image/svg+xml")
set(mime_png "image/png")
set(mime_jpg "image/jpeg")
set(mime_jpeg "image/jpeg")
set(mime_gif "image/gif")
set(mime_webp "image/webp")
set(mime_avif "image/avif")
set(mime_ico "image/x-icon")
set(mime_woff "font/woff")
set(mime_woff2 "font/woff2")
set(mime_ttf "font/ttf")
set(mime_otf "font/otf")
set(mime_wasm "application/wasm")
set(mime_pdf "application/pdf")
set(mime_mp3 "audio/mpeg")
set(mime_wav "audio/wav")

file(MAKE_DIRECTORY ${OUT_DIR}/gz)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SRC_DIR} ${SRC_DIR}/*)
list(SORT files)
set(sources "")
foreach(rel IN LISTS files)
  list(APPEND sources "${SRC_DIR}/${rel}")
endforeach()
if(DEFINED GEN_DIR)
  file(GLOB_RECURSE generated LIST_DIRECTORIES false RELATIVE ${GEN_DIR} ${GEN_DIR}/*)
  list(SORT generated)
  foreach(rel IN LISTS generated)
    list(APPEND files "${rel}")
    list(APPEND sources "${GEN_DIR}/${rel}")
  endforeach()
endif()

set(arrays "")
set(entries "")
set(index 0)
foreach(rel source IN ZIP_LISTS files sources)
  set(gz ${OUT_DIR}/gz/${index}.gz)
  # -n leaves the name and time stamp out, so the output is reproducible.
  execute_process(COMMAND ${GZIP} -9 -n -c ${source}
                  OUTPUT_FILE ${gz} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
  file(READ ${gz} hex HEX)
  # One line per 16 bytes keeps the generated file readable.
  string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND arrays "// ${rel}\nconst unsigned char k${index}[] = {\n${hex}};\n")

  get_filename_component(ext "${rel}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  string(REPLACE "." "" ext "${ext}")
  if(DEFINED mime_${ext})
    set(mime "${mime_${ext}}")
  else()
    set(mime "application/octet-stream")
  endif()
  string(REPLACE "\\" "\\\\" rel_c "${rel}")
  string(REPLACE "\"" "\\\"" rel_c "${rel_c}")
  string(APPEND entries "    {\"${rel_c}\", \"${mime}\", {k${index}, sizeof k${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUT_DIR}/${FUNC}.h
"// Generated from ${SRC_DIR}; do not edit.
#pragma once

#include <optional>
#include <string_view>

#include \"app/platform/shell.h\"

namespace qzt::platform {
// The embedded file at a path relative to the folder (\"index.html\").
std::optional<Asset> ${FUNC}(std::string_view path);
}  // namespace qzt::platform
")

file(WRITE ${OUT_DIR}/${FUNC}.cpp
"// Generated from ${SRC_DIR}; do not edit.
#include \"${FUNC}.h\"

#include <span>

namespace qzt::platform {
namespace {
${arrays}
struct Entry {
  std::string_view path;
  std::string_view mime;
  std::span<const unsigned char> gzip_bytes;
};

const Entry kEntries[] = {
${entries}    {\"\", \"\", {}},
};
}  // namespace

std::optional<Asset> ${FUNC}(std::string_view path) {
  for (const Entry& e : kEntries) {
    if (!e.gzip_bytes.empty() && e.path == path) return Asset{e.mime, e.gzip_bytes};
  }
  return std::nullopt;
}
}  // namespace qzt::platform
")

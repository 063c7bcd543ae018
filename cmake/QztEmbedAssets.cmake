# qzt_embed_assets(<target> DIR <folder> FUNCTION <name>
#                  [GENERATED_DIR <folder> GENERATED <files...>])
# Makes a static library <target> holding every file of <folder> (and of the
# GENERATED_DIR, whose files the build makes: GENERATED names them, with
# their paths), each gzip-compressed at build time, behind one lookup function
#   std::optional<qzt::platform::Asset> qzt::platform::<name>(std::string_view path)
# declared in the generated header "<name>.h". Paths are relative to the
# folder, with "/" separators and no leading slash ("index.html").
find_program(QZT_GZIP gzip REQUIRED)
set(QZT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets_script.cmake)

function(qzt_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION;GENERATED_DIR" "GENERATED" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(out_cpp ${out_dir}/${ARG_FUNCTION}.cpp)
  set(out_h ${out_dir}/${ARG_FUNCTION}.h)
  # Re-globbed at build time, so an added or removed file regenerates the table.
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_DIR}/*)
  # The list of files, rewritten only when it changes: a removed file then
  # regenerates the table too.
  set(list_file ${out_dir}/files.list)
  string(REPLACE ";" "\n" listing "${files}")
  set(old_listing "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old_listing)
  endif()
  if(NOT listing STREQUAL old_listing)
    file(WRITE ${list_file} "${listing}")
  endif()
  set(generated_arg "")
  if(ARG_GENERATED_DIR)
    set(generated_arg -DGEN_DIR=${ARG_GENERATED_DIR})
  endif()
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${ARG_DIR} ${generated_arg} -DOUT_DIR=${out_dir}
            -DFUNC=${ARG_FUNCTION} -DGZIP=${QZT_GZIP} -P ${QZT_EMBED_SCRIPT}
    DEPENDS ${files} ${ARG_GENERATED} ${list_file} ${QZT_EMBED_SCRIPT}
    COMMENT "Embedding the files of ${ARG_DIR} (gzip)"
    VERBATIM)
  add_library(${target} STATIC ${out_cpp} ${out_h})
  target_include_directories(${target} PUBLIC ${out_dir} ${PROJECT_SOURCE_DIR}/desktop/app/src)
endfunction()

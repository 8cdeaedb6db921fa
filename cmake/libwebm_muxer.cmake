# libwebm's muxer, compiled from Debian's source package that scripts/setup unpacks.
set(LIBWEBM_DIR ${PROJECT_SOURCE_DIR}/third_party/libwebm)
if(NOT EXISTS ${LIBWEBM_DIR}/mkvmuxer/mkvmuxer.cc)
  message(FATAL_ERROR "libwebm's source is missing: run scripts/setup first")
endif()
add_library(webm_muxer STATIC
  ${LIBWEBM_DIR}/mkvmuxer/mkvmuxer.cc
  ${LIBWEBM_DIR}/mkvmuxer/mkvmuxerutil.cc
  ${LIBWEBM_DIR}/mkvmuxer/mkvwriter.cc)
target_include_directories(webm_muxer SYSTEM PUBLIC ${LIBWEBM_DIR})
target_compile_options(webm_muxer PRIVATE -w)

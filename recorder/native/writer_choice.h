// make_writer with the muxer's factory as a parameter, so a test can make any step of an
// MP4 writer's construction fail. The engine itself uses make_writer (writer.h).
#pragma once

#include "mp4_muxer.h"
#include "writer.h"

std::unique_ptr<Writer> make_writer(const char16_t* path, uint32_t width, uint32_t height,
                                    bool webm, bool sound, const Mp4MuxerFactory& create);

// make_writer with the sink writer's factory as a parameter, so a test can make any step of an
// MP4 writer's construction fail. The engine itself uses make_writer (writer.h).
#pragma once

#include "sink_writer.h"
#include "writer.h"

std::unique_ptr<Writer> make_writer(const char16_t* path, uint32_t width, uint32_t height,
                                    bool webm, bool sound, const SinkWriterFactory& create);

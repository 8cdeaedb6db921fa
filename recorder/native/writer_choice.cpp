/*
 * Picks and builds the writer for a recording, and offers a probe that builds one the same way
 * only to learn whether that succeeds.
 */
#include "writer_choice.h"

#include "engine.h"
#include "entry_guard.h"
#include "hresult_error.h"
#include "media_scope.h"
#include "mp4_encoder.h"
#include "webm_writer.h"

std::unique_ptr<Writer> make_writer(const char16_t* path, uint32_t width, uint32_t height,
                                    bool webm, bool sound, const Mp4MuxerFactory& create) {
  if (webm) return std::make_unique<WebM>(path, width, height, sound);
  try {
    // Only an hresult_error leads on to the second attempt; any other exception leaves at once.
    return std::make_unique<Encoder>(path, width, height, sound, true, create);
  } catch (const hresult_error&) {
    // Hardware encoders are optional: build the whole writer again in software. Only this
    // attempt's error can reach the caller.
  }
  return std::make_unique<Encoder>(path, width, height, sound, false, create);
}

std::unique_ptr<Writer> make_writer(const char16_t* path, uint32_t width, uint32_t height,
                                    bool webm, bool sound) {
  return make_writer(path, width, height, webm, sound, create_mp4_muxer);
}

int32_t probe_writer(const char16_t* path, int32_t width, int32_t height, uint8_t webm,
                     uint8_t sound) {
  return guarded_entry([&] {
    MediaScope scope;
    // Checked while still signed: the cast below would turn -2 into 4294967294.
    check(width > 0 && height > 0, hresult::E_INVALIDARG);
    // For WebM, construction already creates or truncates the file at `path`, and dropping the
    // writer does not delete it.
    make_writer(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), webm != 0,
                sound != 0);  // dropped at once, unfinished
    return hresult::S_OK;
  });
}

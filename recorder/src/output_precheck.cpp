/*
 * Checks a recording's needs in order and stops at the first failure. Monitor, region and the form
 * of the folder path come first, before anything on disk changes. Then the folder is created and a
 * temporary file in it is written, emptied and closed. The engine opens its writer on that file's
 * path, which is removed afterwards whatever the answer.
 */
#include "output_precheck.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine.h"
#include "file_ops.h"
#include "messages.h"
#include "os_error.h"
#include "system_queries.h"
#include "utf16.h"

namespace {

Result<std::string> probe_output(const std::filesystem::path& probe, const Region& region,
                                 bool webm, bool sound) {
  const std::u16string path = utf16::from_utf8_lossy(probe.native());
  // Both sides are rounded down to even numbers: 1281 by 721 is probed as 1280 by 720.
  const std::int32_t writer =
      probe_writer(path.c_str(), static_cast<std::int32_t>(region.width & ~1u),
                   static_cast<std::int32_t>(region.height & ~1u), webm, sound);
  // Negative results are failures; the unsigned cast shows their bits in hex, so -1 reads
  // 0xFFFFFFFF.
  if (writer < 0)
    return Failure{fmt::format(text::encoder_failed, static_cast<std::uint32_t>(writer))};
  // With sound off the loopback device is not touched, so a missing one cannot fail the check.
  if (!sound) return std::string(text::silent);
  const std::int32_t loopback = probe_loopback_audio();
  if (loopback < 0) {
    return Failure{fmt::format(text::loopback_failed, static_cast<std::uint32_t>(loopback))};
  }
  return audio_device_name();
}

}  // namespace

Result<std::string> precheck_output(const std::filesystem::path& folder, const Monitor& target,
                                    const Region& region, bool webm, bool sound) {
  if (!contains_monitor(target, enumerate_monitors())) return Failure{text::choose_monitor};
  if (!region_fits(region, target)) return Failure{text::region_invalid};
  // The engine takes UTF-16 paths: a folder that is not UTF-8 or holds a NUL cannot reach it
  // as itself.
  if (!folder.is_absolute() || has_nul(folder) || !utf16::from_utf8(folder.native())) {
    return Failure{text::choose_folder};
  }

  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return Failure{fmt::format(text::folder_unusable, os_error_text(created))};

  auto probe = create_temp_file(folder, ".recorder-check-", webm ? ".webm" : ".mp4");
  if (!probe) return Failure{fmt::format(text::folder_unusable, probe.error())};
  // Creating a file can succeed where writing cannot, as on a full disk, so one byte is written
  // and cut off again.
  int error = write_all(probe->fd.get(), std::string_view("\0", 1));
  if (error == 0 && ::ftruncate(probe->fd.get(), 0) != 0) error = errno != 0 ? errno : EIO;
  // The close counts too: some file systems report a failed write only then.
  if (error == 0) error = probe->fd.reset();
  if (error != 0) {
    ::unlink(probe->path.c_str());
    return Failure{fmt::format(text::folder_unusable, os_error_text(error))};
  }

  auto result = probe_output(probe->path, region, webm, sound);
  ::unlink(probe->path.c_str());
  return result;
}

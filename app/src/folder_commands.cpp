/*
 * Runs the output pre-check and the region selector as blocking jobs handed to the shell, and
 * shows the folder picker through the shell directly. The picker's last choice is kept in
 * app.chosen_folder under its lock and becomes the starting folder next time. The jobs capture
 * their arguments by value, so they hold no references to the caller's objects.
 */
#include "folder_commands.h"

#include "blocking_job.h"
#include "engine.h"
#include "output_precheck.h"
#include "utf16.h"

namespace {

constexpr char kChooseMonitorAgain[] = "대상 화면을 다시 선택하세요.";
constexpr char kSelectorFailed[] = "영역 선택기를 열 수 없습니다.";

using RegionAnswer = Result<std::optional<Region>>;

// The selector's answer: its four values taken over bit for bit, already monitor-relative.
RegionAnswer select_region_task(std::int32_t left, std::int32_t top, std::int32_t width,
                                std::int32_t height) {
  SelectedRegion out{0, 0, 0, 0};
  const int32_t result = run_region_selector(left, top, width, height, &out);
  // 1 means a region was chosen and 0 that none was, which is a successful empty answer; every
  // other value is a failure.
  if (result == 1) {
    return std::optional<Region>(
        Region{static_cast<std::uint32_t>(out.x), static_cast<std::uint32_t>(out.y),
               static_cast<std::uint32_t>(out.width), static_cast<std::uint32_t>(out.height)});
  }
  if (result == 0) return std::optional<Region>{};
  return Failure{kSelectorFailed};
}

// The user's Videos folder; empty when the system names none.
std::filesystem::path videos_folder() {
  std::vector<char16_t> buffer(32768, u'\0');
  if (get_videos_folder(buffer.data(), static_cast<std::uint32_t>(buffer.size())) == 0) return {};
  return utf16::to_utf8_lossy(std::u16string_view(buffer.data(), buffer.size()));
}

}  // namespace

namespace commands {

Result<std::string> prepare_output(App& app, const std::filesystem::path& folder,
                                   const Monitor& target, const Region& region, bool webm,
                                   bool sound) {
  return run_blocking<Result<std::string>>(
      app.shell, [=] { return precheck_output(folder, target, region, webm, sound); });
}

Result<std::optional<Region>> select_region(App& app, const Monitor& target) {
  // The monitor came from the caller and may have been unplugged or rearranged since, so it is
  // matched against a fresh enumeration before its bounds are used.
  if (!contains_monitor(target, enumerate_monitors())) return Failure{kChooseMonitorAgain};
  return run_blocking<RegionAnswer>(app.shell, [target] {
    return select_region_task(target.left, target.top, target.width, target.height);
  });
}

Result<std::optional<std::filesystem::path>> choose_folder(App& app) {
  std::filesystem::path start;
  {
    std::lock_guard lock(app.chosen_folder.lock);
    if (app.chosen_folder.folder) start = *app.chosen_folder.folder;
  }
  if (start.empty()) start = videos_folder();
  auto chosen = app.shell.pick_folder(start);
  if (!chosen) return Failure{chosen.error()};
  // An empty answer leaves the remembered folder as it was.
  if (chosen.value()) {
    std::lock_guard lock(app.chosen_folder.lock);
    app.chosen_folder.folder = *chosen.value();
  }
  return chosen.value();
}

}  // namespace commands

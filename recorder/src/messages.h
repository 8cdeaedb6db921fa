// The recorder's own texts for the user. Those with {} are fmt patterns.
#pragma once

namespace text {

// Starting a recording.
inline constexpr char monitor_changed[] = "모니터 구성이 바뀌었습니다. 영역을 다시 선택하세요.";
inline constexpr char region_invalid[] = "모니터 안에 가로·세로 2px 이상의 영역을 지정하세요.";
inline constexpr char folder_not_absolute[] = "저장 폴더의 전체 경로를 입력하세요.";

// The end of a recording.
inline constexpr char engine_error[] = "녹화 오류 0x{:08X}";
inline constexpr char no_free_name[] = "빈 파일 이름을 확보할 수 없습니다.";
inline constexpr char recording_failed[] = "{} · 복구 확인 필요 {}";
inline constexpr char screen_changed[] = "대상 화면 변경으로 중지했습니다. 영역을 다시 선택하세요.";
inline constexpr char history_failed_suffix[] = " · 저장 이력 기록 실패 {}";
inline constexpr char sound_stopped[] = "{}초부터 PC 소리 중단";

// A partial file whose name went during the recording, and writing it out again.
inline constexpr char partial_lost_copying[] =
    "녹화 중인 파일이 사라졌습니다. 녹화는 계속되며, {}에 이어서 씁니다.";
inline constexpr char partial_lost_nowhere[] =
    "녹화 중인 파일이 사라졌고 다시 쓸 곳이 없습니다. 녹화는 계속되며, 중지할 때 다시 시도합니다 · "
    "{}";
inline constexpr char written_back[] = "사라진 녹화 파일을 {}에 다시 저장했습니다.";
inline constexpr char kept_elsewhere[] = "녹화 파일을 저장 폴더에 쓰지 못해 {}에 보관했습니다 · {}";
inline constexpr char write_back_failed[] = "녹화 파일을 다시 쓰지 못했습니다 · {}";
// A copy of a recording cut off before its header was written: it cannot open, so it is not
// offered for recovery.
inline constexpr char copy_without_header[] =
    "머리 부분을 쓰기 전에 끊긴 녹화 사본은 열 수 없어 목록에서 뺐습니다 · {}";
// The folder in the program's data folder that takes recordings no other place would.
inline constexpr char recovered_folder_name[] = "복구된 녹화";

// Loading a history that cannot be read: where it was kept.
inline constexpr char history_kept_aside[] =
    "저장 이력 파일을 읽을 수 없어 {}(으)로 옮겨 두고 빈 이력으로 시작했습니다.";
inline constexpr char history_unusable[] = "저장 이력 파일을 읽을 수도 옮길 수도 없습니다.";

// The history writer's own failure.
inline constexpr char invalid_utf8_path[] = "path contains invalid UTF-8 characters";

// Save-as.
inline constexpr char last_changed[] = "마지막 완성 파일이 변경되었습니다.";
inline constexpr char announce_failed[] = "이동 이력 기록 실패 · {}";
inline constexpr char moved_history_failed[] = "파일 이동 완료 {} · 저장 이력 기록 실패 {}";
inline constexpr char move_and_history_failed[] = "이동 실패 · {} · 원본 {} · 이력 기록 실패 {}";
inline constexpr char move_failed[] = "{} · 원본 {}";
inline constexpr char new_recording_saved[] = "새 녹화가 저장되었습니다. 복사본 {}";
inline constexpr char copy_history_failed[] = "저장 이력 갱신 실패 {} · 두 파일 보존";
inline constexpr char source_kept[] = "파일 저장 완료 {} · 원본도 보존됨 {} ({})";
inline constexpr char target_not_allowed[] =
    "미완성 파일이나 저장 이력 파일 위치에는 저장할 수 없습니다.";
inline constexpr char target_invalid[] = "저장할 파일 경로를 다시 선택하세요.";

// Recovery check.
inline constexpr char choose_pending[] = "확인할 수 있는 미완성 파일을 선택하세요.";
inline constexpr char check_format[] = "파일 형식을 확인하세요.";
inline constexpr char no_folder[] = "폴더 없음";
inline constexpr char copy_unreadable[] =
    "복사본의 영상 샘플을 읽을 수 없습니다 (0x{:08X}). 원본을 보관했습니다.";
inline constexpr char copy_readable[] =
    "복사본에서 첫 영상 샘플을 읽었습니다. 원본 폴더에서 파일을 확인하세요.";

// System queries.
inline constexpr char device_name_failed[] =
    "PC 소리 장치를 열 수 없습니다 (0x{:08X}). 무음으로 시작하거나 장치를 다시 확인하세요.";
inline constexpr char no_videos_folder[] = "동영상 폴더를 찾을 수 없습니다.";
inline constexpr char recordings_folder_name[] = "화면 녹화";

// Output pre-check.
inline constexpr char choose_monitor[] = "대상 모니터를 다시 선택하세요.";
inline constexpr char choose_folder[] = "저장 폴더를 선택하세요.";
inline constexpr char folder_unusable[] = "저장 폴더 사용 불가 · {}";
inline constexpr char encoder_failed[] =
    "인코더를 열 수 없습니다 (0x{:08X}). 영역이나 형식을 변경하세요.";
inline constexpr char loopback_failed[] =
    "PC 소리 장치를 열 수 없습니다 (0x{:08X}). 장치를 다시 확인하거나 무음을 선택하세요.";
inline constexpr char silent[] = "무음";

}  // namespace text

// Every text the page shows, in one place.

export const PRODUCT = 'Pelmora';

export const PHASE_LABEL = {
  idle: '대기',
  starting: '시작 중',
  recording: '녹화 중',
  paused: '일시정지',
  finishing: '저장 마무리 중',
  saved: '저장 완료',
  failed: '복구 확인 필요',
};

export const TEXT = {
  // Primary and pause buttons.
  stop: '중지',
  hideAndStart: '숨기고 녹화 시작',
  start: '녹화 시작',
  selectRegion: '영역 선택',
  pause: '일시정지',
  hideAndResume: '숨기고 재개',
  resume: '재개',

  // Header.
  settingsTitle: '설정',
  widget: '위젯',
  pin: '항상 위',
  settings: '설정',
  workPanel: '작업 패널',

  // Console.
  consoleLabel: '녹화 제어',
  elapsedLabel: '경과 시간 ',

  // Readiness area.
  readinessNoRegion: '영역 선택 필요',
  readinessChecking: '녹화 준비 확인 중',
  readinessOk: '✓ 녹화 준비됨',
  readinessFailed: '⚠ 녹화 준비 확인 필요',
  readinessWaiting: '저장 위치와 장치를 확인하고 있습니다.',
  readinessPickRegion: '녹화할 영역을 선택하세요.',
  recheck: '다시 확인',

  // The way back that pauses the recording: the tray's icon while a tray host shows it, else the
  // taskbar or a second launch.
  hiddenPanelNote: '이 PC에서는 녹화 영역에 겹치는 패널을 녹화 중 숨깁니다. ',
  backFromTray: '트레이에서 다시 열면 일시정지합니다.',
  backFromTaskbar: '작업 표시줄에서 열거나 프로그램을 다시 실행하면 일시정지합니다.',

  // Region group.
  regionGroup: '녹화 영역',
  monitor: '모니터',
  monitorPrefix: '모니터 ',
  primaryMonitor: ' (주 모니터)',
  regionMissing: '영역 선택 필요',
  drag: '드래그',
  numeric: '수치 입력',
  whole: '전체',
  left: '왼쪽',
  top: '위',
  width: '너비',
  height: '높이',
  finalSize: '최종 크기 ',
  apply: '적용',

  // Format and sound.
  format: '형식',
  formatMp4: 'MP4 · H.264',
  formatWebm: 'WebM · VP8',
  soundPrefix: 'PC 소리 ',
  soundOn: '켜짐',
  soundOff: '꺼짐',
  soundNote: '에서 재생되는 모든 앱 소리를 포함합니다.',

  // Result sections.
  pendingHeading: '복구 확인 필요',
  inspect: '복구 가능성 확인',
  reveal: '폴더에서 보기',
  lastHeading: '마지막 완성 파일',
  openFile: '파일 열기',
  saveAs: '다른 이름으로 저장',

  // Settings view.
  recordingGroup: '녹화 및 저장',
  cursor: '마우스 포인터 포함',
  folder: '저장 폴더',
  changeFolder: '폴더 변경',
  afterStop: '중지 후',
  saveAuto: '자동 저장',
  saveAsk: '다른 이름으로 저장',
  shortcutGroup: '전역 단축키',
  shortcutCapturing: '새 키 입력 · Esc 취소',
  shortcutNone: '미등록',
  shortcutAria: ' 단축키 ',
  shortcutClear: '해제',
  shortcutDefault: '기본값',
  shortcutRestoreAll: '단축키 기본값 모두 복원',

  // Widget bar.
  widgetLabel: '녹화 위젯',
  attention: '확인 필요',
  dragHint: '드래그하여 위젯 이동',
  openPanel: '작업 패널 열기',
  hideToTray: '트레이로 숨기기',

  // Messages.
  regionRule: '모니터 안에서 2px 이상의 영역을 지정하세요.',
  checkMonitor: '녹화할 모니터를 확인하세요.',
  monitorsChanged: '화면 구성이 바뀌었습니다. 영역을 다시 선택하세요.',
  savedTo: '저장 완료 · ',
  keptAutoName: '자동 이름으로 보관됨',
  keyFailed: ' 단축키 등록 실패 · ',
  keyNeedsModifier:
    '전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. F1~F24, Pause, ScrollLock, PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.',
};

export const WIDGET_GLYPH = {
  stop: '■',
  record: '●',
  select: '⌖',
  pause: 'Ⅱ',
  resume: '▶',
  openPanel: '↗',
  hide: '×',
};

// Shortcut actions in the order used everywhere: rows, maps, registration.
export const SHORTCUT_ACTIONS = [
  { action: 'select', label: '영역 선택', defaultKey: 'Ctrl+Shift+F8' },
  { action: 'record', label: '시작 / 중지', defaultKey: 'Ctrl+Shift+F9' },
  { action: 'pause', label: '일시정지 / 재개', defaultKey: 'Ctrl+Shift+F10' },
];

export const JOIN = ' · ';

// Sizes read "width × height", with " px" where a region is meant.
export const size = (width, height) => `${width} × ${height}`;
export const sizePx = (width, height) => `${size(width, height)} px`;

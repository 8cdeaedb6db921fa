// A fake of the shell and the recorder behind it, for driving the built page in a browser. It
// keeps the rules the page depends on: the session and version rules of start and control, the
// argument reading of the command bridge with its rejection texts, and the commands' own texts.
// Recording progress and endings happen only when a test asks for them.

const BUSY = new Set(['starting', 'recording', 'paused', 'finishing']);
const ACTIONS = new Set(['pause', 'select', 'record']);
const SHORTCUT = /^(Ctrl\+)?(Shift\+)?(Alt\+)?(Super\+)?([A-Za-z][A-Za-z0-9]*)$/;

const NEEDS_MODIFIER =
  '전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. F1~F24, Pause, ScrollLock, PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.';

// The shell's rule for keys that programs type with: they need Ctrl, Alt or Super.
function usableGlobally(text) {
  const parts = text.split('+');
  const code = parts.at(-1);
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code) || ['Pause', 'ScrollLock', 'PrintScreen'].includes(code)) return true;
  return parts.slice(0, -1).some((p) => ['Ctrl', 'Alt', 'Super'].includes(p));
}

class ArgError extends Error {}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'sequence';
  if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
  if (typeof value === 'number') {
    return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  }
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  return 'map';
}

const wrongType = (value, expected) => new ArgError(`invalid type: ${describe(value)}, expected ${expected}`);

function integer(value, min, max, expected) {
  if (typeof value !== 'number' || !Number.isInteger(value)) throw wrongType(value, expected);
  if (value < min || value > max) throw new ArgError(`invalid value: integer \`${value}\`, expected ${expected}`);
  return value;
}

const readers = {
  u64: (v) => integer(v, 0, Number.MAX_SAFE_INTEGER, 'u64'),
  u32: (v) => integer(v, 0, 4294967295, 'u32'),
  i32: (v) => integer(v, -2147483648, 2147483647, 'i32'),
  flag(v) {
    if (typeof v !== 'boolean') throw wrongType(v, 'a boolean');
    return v;
  },
  text(v) {
    if (typeof v !== 'string') throw wrongType(v, 'a string');
    return v;
  },
  path(v) {
    if (typeof v !== 'string') throw wrongType(v, 'path string');
    return v;
  },
  map(v) {
    if (v === null || typeof v !== 'object' || Array.isArray(v)) throw wrongType(v, 'a map');
    for (const member of Object.values(v)) {
      if (typeof member !== 'string') throw wrongType(member, 'a string');
    }
    return Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  },
  monitor(v) {
    const fields = ['id', 'name', 'primary', 'left', 'top', 'width', 'height'];
    const types = ['text', 'text', 'flag', 'i32', 'i32', 'i32', 'i32'];
    if (Array.isArray(v)) {
      if (v.length !== 7) throw new ArgError(`invalid length ${v.length}, expected struct Monitor with 7 elements`);
      v = Object.fromEntries(fields.map((f, i) => [f, v[i]]));
    } else if (v === null || typeof v !== 'object') {
      throw wrongType(v, 'struct Monitor');
    }
    const out = {};
    fields.forEach((field, i) => {
      if (v[field] === undefined) {
        if (field === 'primary') {
          out.primary = false;
          return;
        }
        throw new ArgError(`missing field \`${field}\``);
      }
      out[field] = readers[types[i]](v[field]);
    });
    return out;
  },
  region(v) {
    const fields = ['x', 'y', 'width', 'height'];
    if (Array.isArray(v)) {
      if (v.length !== 4) throw new ArgError(`invalid length ${v.length}, expected struct Region with 4 elements`);
      v = Object.fromEntries(fields.map((f, i) => [f, v[i]]));
    } else if (v === null || typeof v !== 'object') {
      throw wrongType(v, 'struct Region');
    }
    const out = {};
    for (const field of fields) {
      if (v[field] === undefined) throw new ArgError(`missing field \`${field}\``);
      out[field] = readers.u32(v[field]);
    }
    return out;
  },
};

// Argument lists in the bridge's reading order; a trailing "?" marks "or null".
const COMMANDS = {
  get_state: [],
  list_monitors: [],
  audio_device: [],
  default_folder: [],
  start: [['version', 'u64'], ['target', 'monitor'], ['region', 'region'], ['cursor', 'flag'],
    ['webm', 'flag'], ['sound', 'flag'], ['folder', 'path']],
  control: [['session', 'u64'], ['version', 'u64'], ['action', 'text']],
  restore_stopped_panel: [['session', 'u64']],
  border: [['target', 'monitor?'], ['region', 'region?'], ['generation', 'u32']],
  pin: [['value', 'flag']],
  panel_hidden_required: [],
  tray_shown: [],
  widget_mode: [['enabled', 'flag']],
  hide_widget: [],
  fit_panel_height: [['height', 'u32']],
  open_output: [['folder', 'flag'], ['pending', 'path?']],
  saved_keys: [],
  apply_keys: [['keys', 'map'], ['persist', 'flag']],
  prepare_output: [['folder', 'path'], ['target', 'monitor'], ['region', 'region'], ['webm', 'flag'],
    ['sound', 'flag']],
  select_region: [['target', 'monitor']],
  choose_folder: [],
  inspect_recovery: [['path', 'path']],
  save_as: [],
};

export function readArgs(cmd, args) {
  const params = COMMANDS[cmd];
  const object = args !== null && typeof args === 'object' && !Array.isArray(args) ? args : {};
  const out = {};
  for (const [key, type] of params) {
    const optional = type.endsWith('?');
    const reader = readers[optional ? type.slice(0, -1) : type];
    const value = object[key];
    try {
      if (value === undefined || (optional && value === null)) {
        if (optional) {
          out[key] = null;
          continue;
        }
        throw new ArgError(`command ${cmd} missing required key ${key}`);
      }
      out[key] = reader(value);
    } catch (error) {
      if (!(error instanceof ArgError)) throw error;
      throw `invalid args \`${key}\` for command \`${cmd}\`: ${error.message}`;
    }
  }
  return out;
}

const sameMonitor = (a, b) =>
  ['id', 'name', 'primary', 'left', 'top', 'width', 'height'].every((f) => a[f] === b[f]);

function checkRegion(region, monitor) {
  const fits =
    region.width >= 2 &&
    region.height >= 2 &&
    region.x + region.width <= monitor.width &&
    region.y + region.height <= monitor.height;
  if (!fits) throw '모니터 안에 가로·세로 2px 이상의 영역을 지정하세요.';
  return { ...region, width: region.width & ~1, height: region.height & ~1 };
}

export const MONITORS = [
  { id: 'DP-1:0a1b', name: 'Pelmora-Test-Display', primary: true, left: 0, top: 0, width: 1920, height: 1080 },
  { id: 'HDMI-1:77c2', name: 'Side Display', primary: false, left: 1920, top: 0, width: 1280, height: 720 },
];

export class FakeBackend {
  constructor(options = {}) {
    this.status = {
      session: 0,
      version: 0,
      phase: 'idle',
      frames: 0,
      last: options.last ?? null,
      pending: options.pending ?? [],
      message: '',
    };
    this.monitors = options.monitors ?? MONITORS.map((m) => ({ ...m }));
    this.audioName = options.audioName ?? 'Pelmora-Test-Speakers';
    this.defaultFolder = options.defaultFolder ?? '/home/user/Videos/화면 녹화';
    this.panelHidden = options.panelHidden ?? false;
    this.trayShown = options.trayShown ?? true;
    this.savedKeys = options.savedKeys ?? null;
    this.takenKeys = new Set(options.takenKeys ?? []);
    this.registered = new Map();
    this.widget = false;
    this.pinned = false;
    this.border = null;
    this.listeners = new Map();
    this.nextListener = 1;
    this.calls = [];
    this.recording = null;
    // Answers of the native dialogs and the selector; a function may return a promise.
    this.selectRegion = options.selectRegion ?? (() => ({ x: 100, y: 80, width: 801, height: 600 }));
    this.chooseFolder = options.chooseFolder ?? (() => null);
    this.saveAsTarget = options.saveAsTarget ?? (() => null);
    this.sender = null;
  }

  calledWith(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // One call of the page: resolves with the answer, or throws the rejection text.
  async handle(cmd, args) {
    this.calls.push({ cmd, args });
    if (cmd.startsWith('shell:')) return this.shell(cmd, args);
    if (!Object.hasOwn(COMMANDS, cmd)) throw `Command ${cmd} not found`;
    const a = readArgs(cmd, args);
    return this[`cmd_${cmd}`](a);
  }

  shell(cmd, args) {
    if (cmd === 'shell:listen') {
      const id = this.nextListener++;
      this.listeners.set(id, args.event);
      return id;
    }
    if (cmd === 'shell:unlisten') {
      this.listeners.delete(args.id);
      return null;
    }
    if (cmd === 'shell:start_dragging') return null;
    throw `Command ${cmd} not found`;
  }

  listening(event) {
    return [...this.listeners.values()].includes(event);
  }

  async emit(event, payload) {
    if (!this.listening(event)) return false;
    await this.sender(event, payload);
    return true;
  }

  // --- Recording, driven by the tests.

  progress(frames) {
    if (!this.recording) return;
    if (this.status.phase === 'starting') {
      this.status.phase = 'recording';
      this.status.version += 1;
    }
    this.status.frames = frames;
  }

  finish() {
    const r = this.recording;
    if (!r) return;
    this.recording = null;
    this.status.pending = this.status.pending.filter((p) => p !== r.partial);
    this.status.last = r.final;
    this.status.phase = 'saved';
    this.status.version += 1;
  }

  fail(text) {
    const r = this.recording;
    if (!r) return;
    this.recording = null;
    this.status.phase = 'failed';
    this.status.message = `${text} · 복구 확인 필요 ${r.partial}`;
    this.status.version += 1;
  }

  // --- Commands.

  cmd_get_state() {
    return { ...this.status };
  }

  cmd_list_monitors() {
    return this.monitors;
  }

  cmd_audio_device() {
    return this.audioName;
  }

  cmd_default_folder() {
    return this.defaultFolder;
  }

  cmd_panel_hidden_required() {
    return this.panelHidden;
  }

  cmd_tray_shown() {
    return this.trayShown;
  }

  cmd_start(a) {
    const s = this.status;
    if (a.version !== s.version || BUSY.has(s.phase)) return { ...s };
    if (!this.monitors.some((m) => sameMonitor(m, a.target))) {
      throw '모니터 구성이 바뀌었습니다. 영역을 다시 선택하세요.';
    }
    const region = checkRegion(a.region, a.target);
    if (!a.folder.startsWith('/')) throw '저장 폴더의 전체 경로를 입력하세요.';
    const ext = a.webm ? 'webm' : 'mp4';
    const stem = '화면녹화_20261216_130000';
    const partial = `${a.folder}/${stem}_4242_0.partial.${ext}`;
    this.recording = { ...a, region, partial, final: `${a.folder}/${stem}.${ext}` };
    s.pending = [...s.pending, partial];
    s.phase = 'starting';
    s.session += 1;
    s.version += 1;
    s.frames = 0;
    s.message = '';
    return { ...s };
  }

  cmd_control(a) {
    const s = this.status;
    if (a.session !== s.session || a.version !== s.version) return { ...s };
    const next = {
      pause: ['starting', 'recording'].includes(s.phase) && 'paused',
      resume: s.phase === 'paused' && 'recording',
      stop: ['starting', 'recording', 'paused'].includes(s.phase) && 'finishing',
    }[Object.hasOwn({ pause: 1, resume: 1, stop: 1 }, a.action) ? a.action : ''];
    if (next) {
      s.phase = next;
      s.version += 1;
    }
    return { ...s };
  }

  cmd_restore_stopped_panel(a) {
    if (a.session !== this.status.session || BUSY.has(this.status.phase)) return false;
    this.widget = false;
    return true;
  }

  cmd_border(a) {
    let rect = { x: 0, y: 0, width: 0, height: 0 };
    if (a.target && a.region) {
      const r = checkRegion(a.region, a.target);
      rect = { x: a.target.left + r.x, y: a.target.top + r.y, width: r.width, height: r.height };
    }
    this.border = { ...rect, generation: a.generation, editable: !BUSY.has(this.status.phase) };
    return null;
  }

  cmd_pin(a) {
    this.pinned = a.value;
    return null;
  }

  cmd_widget_mode(a) {
    this.widget = a.enabled;
    return null;
  }

  cmd_hide_widget() {
    return null;
  }

  cmd_fit_panel_height() {
    return null;
  }

  cmd_open_output() {
    return null;
  }

  cmd_saved_keys() {
    return this.savedKeys;
  }

  cmd_apply_keys(a) {
    const next = new Map();
    for (const [action, text] of Object.entries(a.keys)) {
      if (!ACTIONS.has(action)) throw '지원하지 않는 단축키입니다.';
      if (text === '') continue;
      if (!SHORTCUT.test(text)) throw `unknown shortcut: ${text}`;
      if (!usableGlobally(text)) throw NEEDS_MODIFIER;
      if (next.has(text)) throw `중복 단축키 · ${text}`;
      next.set(text, action);
    }
    for (const text of next.keys()) {
      if (this.takenKeys.has(text)) throw `${text} 등록 실패 · HotKey already registered`;
    }
    this.registered = next;
    if (a.persist) this.savedKeys = a.keys;
    return null;
  }

  async cmd_prepare_output(a) {
    if (!this.monitors.some((m) => sameMonitor(m, a.target))) throw '대상 모니터를 다시 선택하세요.';
    checkRegion(a.region, a.target);
    if (!a.folder.startsWith('/')) throw '저장 폴더를 선택하세요.';
    return a.sound ? this.audioName : '무음';
  }

  async cmd_select_region(a) {
    if (!this.monitors.some((m) => sameMonitor(m, a.target))) throw '대상 화면을 다시 선택하세요.';
    return (await this.selectRegion(a.target)) ?? null;
  }

  async cmd_choose_folder() {
    return (await this.chooseFolder()) ?? null;
  }

  async cmd_inspect_recovery(a) {
    return `복구 가능 · ${a.path}`;
  }

  async cmd_save_as() {
    const source = this.status.last;
    if (source === null) throw '완성 파일이 없습니다.';
    const target = await this.saveAsTarget(source);
    if (target === null || target === undefined) return null;
    if (target === source) return source;
    this.status.last = target;
    this.status.version += 1;
    return target;
  }
}

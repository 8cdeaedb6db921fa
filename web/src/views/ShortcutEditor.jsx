import { shortcutText } from '../rules.js';
import { SHORTCUT_ACTIONS, TEXT } from '../texts.js';

function ShortcutRow({ action, label, view, actions }) {
  const key = view.shortcutKeys[action];
  const capturing = view.editingAction === action;
  const shown = key || TEXT.shortcutNone;
  // The name says what the button shows, capture included.
  const reads = capturing ? TEXT.shortcutCapturing : shown;

  const onKeyDown = (event) => {
    if (!capturing) return;
    // While capturing, no key acts on the page (Tab, Enter and Space included).
    event.preventDefault();
    if (event.key === 'Escape') {
      actions.endCapture();
      return;
    }
    const text = shortcutText(event);
    if (text !== null) actions.captureKey(action, text);
  };

  return (
    <div className="row shortcut">
      <span className="shortcut-label">{label}</span>
      <span className="buttons">
        <button
          type="button"
          className="key"
          aria-label={label + TEXT.shortcutAria + reads}
          onClick={() => actions.startCapture(action)}
          onBlur={actions.endCapture}
          onKeyDown={onKeyDown}
        >
          {reads}
        </button>
        {key ? (
          <button type="button" onClick={() => actions.clearKey(action)}>
            {TEXT.shortcutClear}
          </button>
        ) : (
          <button type="button" onClick={() => actions.defaultKey(action)}>
            {TEXT.shortcutDefault}
          </button>
        )}
      </span>
    </div>
  );
}

export default function ShortcutEditor({ view, actions }) {
  return (
    <fieldset className="group" disabled={view.active || !view.keysReady}>
      <legend>{TEXT.shortcutGroup}</legend>
      {SHORTCUT_ACTIONS.map(({ action, label }) => (
        <ShortcutRow key={action} action={action} label={label} view={view} actions={actions} />
      ))}
      <button type="button" onClick={actions.restoreAllKeys}>
        {TEXT.shortcutRestoreAll}
      </button>
    </fieldset>
  );
}

import { memo } from 'react';
import { TEXT } from '../texts.js';
import ShortcutEditor from './ShortcutEditor.jsx';

export default memo(function SettingsBody({ view, actions }) {
  return (
    <>
      <fieldset className="group" disabled={view.active}>
        <legend>{TEXT.recordingGroup}</legend>
        <label className="check">
          <input
            type="checkbox"
            checked={view.cursor}
            onChange={(event) => actions.chooseCursor(event.target.checked)}
          />
          {TEXT.cursor}
        </label>
        <div className="folder">
          <span className="folder-label">{TEXT.folder}</span>
          <span className="path">{view.folder}</span>
          <button type="button" onClick={actions.chooseFolder}>
            {TEXT.changeFolder}
          </button>
        </div>
        <label className="row">
          {TEXT.afterStop}
          <select
            value={view.saveMode}
            onChange={(event) => actions.chooseSaveMode(event.target.value)}
          >
            <option value="auto">{TEXT.saveAuto}</option>
            <option value="ask">{TEXT.saveAsk}</option>
          </select>
        </label>
      </fieldset>
      <ShortcutEditor view={view} actions={actions} />
    </>
  );
});

import { memo } from 'react';
import { PRODUCT, TEXT } from '../texts.js';

export default memo(function Header({ view, actions, widgetRef }) {
  return (
    <header>
      <div className="identity">
        <span className="mark" aria-hidden="true">
          <span />
        </span>
        <span>{view.settingsOpen ? TEXT.settingsTitle : PRODUCT}</span>
      </div>
      <nav>
        <button type="button" ref={widgetRef} onClick={actions.enterWidget}>
          {TEXT.widget}
        </button>
        <button type="button" aria-pressed={view.pinned} onClick={actions.togglePin}>
          {TEXT.pin}
        </button>
        <button type="button" onClick={actions.toggleSettings}>
          {view.settingsOpen ? TEXT.workPanel : TEXT.settings}
        </button>
      </nav>
    </header>
  );
});

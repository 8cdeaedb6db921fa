import { memo } from 'react';
import { attentionText } from '../rules.js';
import { TEXT, WIDGET_GLYPH } from '../texts.js';
import { controlLabels } from './labels.js';

export default memo(function WidgetBar({ view, elapsed, actions, mainRef, openPanelRef }) {
  const labels = controlLabels(view);
  const { phase } = view.heldStatus;
  const attention = attentionText(view.errorText, view.heldStatus);
  let recordGlyph = WIDGET_GLYPH.select;
  if (view.active) recordGlyph = WIDGET_GLYPH.stop;
  else if (view.selectedRegion) recordGlyph = WIDGET_GLYPH.record;
  const describe = (key) => (key ? { 'aria-description': key } : {});
  return (
    <main ref={mainRef} className="widget" data-phase={view.shownPhase} aria-label={TEXT.widgetLabel}>
      <div className="widget-time" data-drag-region="" title={attention || TEXT.dragHint}>
        <span className="widget-phase" data-drag-region="">
          {attention ? TEXT.attention : labels.phase}
        </span>
        <span className="widget-elapsed" data-drag-region="">
          {elapsed}
        </span>
      </div>
      <button
        type="button"
        className="widget-record"
        title={labels.primaryTitle}
        aria-label={labels.primary}
        {...describe(labels.primaryKey)}
        disabled={labels.primaryDisabled}
        onClick={actions.recordToggle}
      >
        {recordGlyph}
      </button>
      <button
        type="button"
        className="widget-pause"
        title={labels.pauseTitle}
        aria-label={labels.pause}
        {...describe(labels.pauseKey)}
        disabled={!labels.pauseEnabled}
        onClick={actions.pauseToggle}
      >
        {phase === 'paused' ? WIDGET_GLYPH.resume : WIDGET_GLYPH.pause}
      </button>
      <button
        type="button"
        ref={openPanelRef}
        aria-label={TEXT.openPanel}
        title={attention || TEXT.openPanel}
        onClick={actions.leaveWidget}
      >
        {WIDGET_GLYPH.openPanel}
      </button>
      <button
        type="button"
        aria-label={TEXT.hideToTray}
        title={TEXT.hideToTray}
        onClick={actions.hideWidget}
      >
        {WIDGET_GLYPH.hide}
      </button>
    </main>
  );
});

import { memo } from 'react';
import { evenDown, monitorOptionText } from '../rules.js';
import { JOIN, sizePx, TEXT } from '../texts.js';
import { controlLabels, shortcutHint } from './labels.js';

// The elapsed time comes on its own: a recording's frames redraw the console alone.
const Console = memo(function Console({ view, elapsed, actions }) {
  const labels = controlLabels(view);
  return (
    <section className="console" aria-label={TEXT.consoleLabel} data-phase={view.shownPhase}>
      <div className="clock">
        <span className="elapsed" role="timer" aria-label={TEXT.elapsedLabel + elapsed}>
          {elapsed}
        </span>
        <span className="phase">
          <span className="lamp" aria-hidden="true" />
          {labels.phase}
        </span>
      </div>
      <div className="controls">
        <button
          type="button"
          className="primary"
          title={labels.primaryTitle}
          aria-label={labels.primary}
          {...shortcutHint(labels.primaryKey)}
          disabled={labels.primaryDisabled}
          onClick={actions.recordToggle}
        >
          {labels.primary}
        </button>
        <button
          type="button"
          className="pause"
          title={labels.pauseTitle}
          aria-label={labels.pause}
          {...shortcutHint(labels.pauseKey)}
          disabled={!labels.pauseEnabled}
          onClick={actions.pauseToggle}
        >
          {labels.pause}
        </button>
      </div>
    </section>
  );
});

const Readiness = memo(function Readiness({ view, actions }) {
  const hasRegion = view.selectedRegion !== null;
  const result = view.readiness;
  let summary = TEXT.readinessNoRegion;
  if (hasRegion) {
    if (!result) summary = TEXT.readinessChecking;
    else summary = result.ok ? TEXT.readinessOk : TEXT.readinessFailed;
  }
  let text;
  if (result) text = result.time + JOIN + result.detail;
  else text = hasRegion ? TEXT.readinessWaiting : TEXT.readinessPickRegion;
  return (
    <details className="readiness">
      <summary>{summary}</summary>
      <p>{text}</p>
      {hasRegion && (
        <button type="button" onClick={actions.recheck}>
          {TEXT.recheck}
        </button>
      )}
    </details>
  );
});

const FIELDS = [
  ['x', TEXT.left, 0],
  ['y', TEXT.top, 0],
  ['width', TEXT.width, 2],
  ['height', TEXT.height, 2],
];

function RegionForm({ view, actions }) {
  const input = view.regionInput;
  const shown = (v) => (Number.isFinite(v) ? v : '');
  return (
    <form
      className="region-form"
      onSubmit={(event) => {
        event.preventDefault();
        actions.submitRegionInput();
      }}
    >
      <div className="row fields">
        {FIELDS.map(([field, label, min]) => (
          <label key={field}>
            {label}
            <input
              type="number"
              required
              min={min}
              step={1}
              value={shown(input[field])}
              onChange={(event) => actions.editRegionInput(field, event.target.valueAsNumber)}
            />
          </label>
        ))}
      </div>
      <div className="row">
        <span className="small">
          {TEXT.finalSize + sizePx(evenDown(input.width), evenDown(input.height))}
        </span>
        <button type="submit">{TEXT.apply}</button>
      </div>
    </form>
  );
}

const RegionGroup = memo(function RegionGroup({ view, actions }) {
  const region = view.selectedRegion;
  return (
    <fieldset className="group" disabled={view.active}>
      <legend>{TEXT.regionGroup}</legend>
      <label className="row monitor">
        {TEXT.monitor}
        <select
          value={view.selectedMonitor?.id ?? ''}
          onChange={(event) => actions.chooseMonitor(event.target.value)}
        >
          {view.monitors.map((monitor, index) => (
            <option key={monitor.id} value={monitor.id}>
              {monitorOptionText(monitor, index)}
            </option>
          ))}
        </select>
      </label>
      <div className="row">
        <strong className="region-size">
          {region ? sizePx(region.width, region.height) : TEXT.regionMissing}
        </strong>
        <span className="buttons">
          <button type="button" onClick={actions.regionDrag}>
            {TEXT.drag}
          </button>
          <button
            type="button"
            aria-expanded={view.regionFormOpen}
            onClick={actions.toggleRegionForm}
          >
            {TEXT.numeric}
          </button>
          <button type="button" onClick={actions.wholeMonitor}>
            {TEXT.whole}
          </button>
        </span>
      </div>
      {view.regionFormOpen && <RegionForm view={view} actions={actions} />}
    </fieldset>
  );
});

const FormatRow = memo(function FormatRow({ view, actions }) {
  return (
    <div className="format-row">
      <label className="format">
        {TEXT.format}
        {/* Left to the browser: only the user changes it, and a redraw that lands between the
            user's pick and its change event would put the held value back before the page
            reads the pick. */}
        <select
          defaultValue={view.format}
          disabled={view.active}
          onChange={(event) => actions.chooseFormat(event.target.value)}
        >
          <option value="mp4">{TEXT.formatMp4}</option>
          <option value="webm">{TEXT.formatWebm}</option>
        </select>
      </label>
      <label className="switch">
        <input
          type="checkbox"
          checked={view.sound}
          disabled={view.active}
          onChange={(event) => actions.switchSound(event.target.checked)}
        />
        {TEXT.soundPrefix}
        {view.sound ? TEXT.soundOn : TEXT.soundOff}
      </label>
    </div>
  );
});

const PendingFiles = memo(function PendingFiles({ view, actions }) {
  return (
    <section className="result">
      <h2>{TEXT.pendingHeading}</h2>
      {view.heldStatus.pending.map((path) => (
        <div className="file" key={path}>
          <p className="path">{path}</p>
          <div className="row buttons">
            <button type="button" onClick={() => actions.inspect(path)}>
              {TEXT.inspect}
            </button>
            <button type="button" onClick={() => actions.revealPending(path)}>
              {TEXT.reveal}
            </button>
          </div>
        </div>
      ))}
    </section>
  );
});

const LastFile = memo(function LastFile({ view, actions }) {
  return (
    <section className="result">
      <h2>{TEXT.lastHeading}</h2>
      <p className="path">{view.heldStatus.last}</p>
      <div className="row buttons">
        <button type="button" onClick={actions.openLast}>
          {TEXT.openFile}
        </button>
        <button type="button" onClick={actions.revealLast}>
          {TEXT.reveal}
        </button>
        <button type="button" onClick={actions.saveAs}>
          {TEXT.saveAs}
        </button>
      </div>
    </section>
  );
});

export default memo(function PanelBody({ view, elapsed, actions }) {
  const { pending, last } = view.heldStatus;
  return (
    <>
      <Console view={view} elapsed={elapsed} actions={actions} />
      {!view.active && <Readiness view={view} actions={actions} />}
      {view.panelHiddenRequired && (
        <p className="note">
          {TEXT.hiddenPanelNote + (view.trayShown ? TEXT.backFromTray : TEXT.backFromTaskbar)}
        </p>
      )}
      <RegionGroup view={view} actions={actions} />
      <FormatRow view={view} actions={actions} />
      {view.sound && <p className="note">{view.audioDevice + TEXT.soundNote}</p>}
      {!view.active && pending.length > 0 && <PendingFiles view={view} actions={actions} />}
      {last !== null && <LastFile view={view} actions={actions} />}
    </>
  );
});

import { memo } from 'react';
import { statusLine } from '../rules.js';

export default memo(function StatusLine({ view }) {
  const text = statusLine(view.errorText, view.heldStatus.message, view.saveNote);
  if (!text) return null;
  return (
    <div className="status-line" role="status">
      {text}
    </div>
  );
});

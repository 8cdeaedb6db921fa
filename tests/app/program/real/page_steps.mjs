// Steps on the program's page that the desktop suites in real/ share. `script` runs a script in
// the page (with arguments) and answers its value.
import { until } from '../../../../web/shell/webdriver.mjs';

const pageUntil = (script, text, what) => until(() => script(text), what, 60000);

// Waits for the panel with its monitors listed and its shortcuts known.
export const waitForPanel = (script) =>
  pageUntil(
    script,
    `return document.querySelector('main.panel') !== null
      && document.querySelectorAll('select option').length > 0
      && document.querySelector('.console .primary')?.dataset.shortcut === 'Ctrl+Shift+F8'`,
    'the panel with its monitors and shortcuts',
  );

// Clicks the page's button with this text.
export const clickButton = (script, text) =>
  script(
    `[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()`,
    text,
  );

// A 640 by 360 rectangle at the screen's top-left corner, entered in the numeric form, and the
// readiness check passed.
export async function chooseRectangle(script) {
  await clickButton(script, '수치 입력');
  await pageUntil(script, `return document.querySelectorAll('.region-form input').length === 4`, 'the form');
  await script(`
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const inputs = document.querySelectorAll('.region-form input');
    ['0', '0', '640', '360'].forEach((v, i) => {
      set.call(inputs[i], v);
      inputs[i].dispatchEvent(new Event('input', { bubbles: true }));
    });`);
  await clickButton(script, '적용');
  await pageUntil(
    script,
    `return document.querySelector('.readiness summary')?.textContent === '✓ 녹화 준비됨'`,
    'the readiness check',
  );
}

// The centre of the first element the selector finds, in the view's pixels.
export const centreOf = (script, selector) =>
  script(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
    selector,
  );

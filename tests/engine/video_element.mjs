// Opens a video file in Chromium's <video> element and prints, as JSON, the duration it reports
// and where seeks to 50 % and 90 % of it land.
//
//   node video_element.mjs <repository> <file>
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [root, file] = process.argv.slice(2);
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core');

const page_file = join(dirname(file), 'video.html');
writeFileSync(page_file, `<video src="${basename(file)}" preload="auto" muted></video>`);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(page_file).href);
  const result = await page.evaluate(async () => {
    const video = document.querySelector('video');
    const event = (name) => new Promise((resolve, reject) => {
      video.addEventListener(name, resolve, { once: true });
      video.addEventListener('error', () => reject(new Error(`media error ${video.error?.code}`)),
                             { once: true });
    });
    if (video.readyState < 1) await event('loadedmetadata');
    const duration = video.duration;
    const seeks = [];
    for (const share of [0.5, 0.9]) {
      const target = duration * share;
      const seeked = event('seeked');
      video.currentTime = target;
      await seeked;
      if (video.readyState < 2) await event('loadeddata');
      seeks.push({ target, landed: video.currentTime, ready: video.readyState });
    }
    return { duration, seeks };
  });
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}

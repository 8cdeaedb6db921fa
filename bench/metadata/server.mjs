// Serves a folder over HTTP with byte ranges, as a plain web server does, and appends every
// POST to /report (one line each) to <folder>/reports.jsonl. Prints the port it listens on.
//
//   node server.mjs <folder>
import { createServer } from 'node:http';
import { appendFileSync, createReadStream, statSync } from 'node:fs';
import { join, normalize } from 'node:path';

const folder = process.argv[2];
const types = { '.html': 'text/html', '.mp4': 'video/mp4' };

const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://localhost');
  if (request.method === 'POST' && url.pathname === '/report') {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      appendFileSync(join(folder, 'reports.jsonl'), body.replace(/\n/g, ' ') + '\n');
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    });
    return;
  }
  const file = join(folder, normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
  let size;
  try {
    size = statSync(file).size;
  } catch {
    response.writeHead(404).end();
    return;
  }
  const headers = {
    'Content-Type': types[file.slice(file.lastIndexOf('.'))] ?? 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'no-store',
  };
  let start = 0;
  let end = size - 1;
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
  if (range) {
    if (range[1] === '') {
      start = Math.max(0, size - Number(range[2]));
    } else {
      start = Number(range[1]);
      if (range[2] !== '') end = Math.min(end, Number(range[2]));
    }
    if (start > end) {
      response.writeHead(416, { 'Content-Range': `bytes */${size}` }).end();
      return;
    }
    headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  }
  headers['Content-Length'] = end - start + 1;
  response.writeHead(range ? 206 : 200, headers);
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  const stream = createReadStream(file, { start, end });
  stream.pipe(response);
  response.on('close', () => stream.destroy());
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));

// Prints a file's top-level MP4 boxes: how many, the first few in order and how many of each
// type.
//
//   node boxes.mjs <file>
import { openSync, readSync, fstatSync } from 'node:fs';

const fd = openSync(process.argv[2], 'r');
const size = fstatSync(fd).size;
const header = Buffer.alloc(16);
const types = [];
for (let at = 0; at + 8 <= size;) {
  readSync(fd, header, 0, 16, at);
  let length = header.readUInt32BE(0);
  if (length === 1) length = Number(header.readBigUInt64BE(8));
  else if (length === 0) length = size - at;
  types.push(header.toString('latin1', 4, 8));
  if (length < 8) break;
  at += length;
}
// The first few in order, then how many of each type.
const count = {};
for (const type of types) count[type] = (count[type] ?? 0) + 1;
const first = types.slice(0, 6).join(' ') + (types.length > 6 ? ' ...' : '');
const counted = Object.entries(count).map(([type, n]) => `${type} ${n}`).join(', ');
console.log(`${types.length} boxes: ${first} (${counted})`);

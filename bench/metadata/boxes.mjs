// Prints a file's top-level MP4 boxes: how many, and their types in order with repeats counted
// ("ftyp free mdat moov", or "moof+mdat x1206").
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
const runs = [];
for (const type of types) {
  const last = runs[runs.length - 1];
  if (last && last.type === type) last.count++;
  else runs.push({ type, count: 1 });
}
console.log(`${types.length} boxes: ${runs.map((r) => (r.count > 1 ? `${r.type} x${r.count}` : r.type)).join(' ')}`);

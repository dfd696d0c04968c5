// Reads a PMTiles archive with the format's own reader and checks it against the tiles it
// should hold: every one of them found at its z/x/y with the same bytes, and the tiles
// beside them that are not in the set not found. Prints the header and the metadata as JSON.
//   node read.mjs ARCHIVE EXPECTED.json    (EXPECTED: [[z, x, y, base64], ...])
import { PMTiles } from "pmtiles";
import { openSync, readSync, readFileSync } from "node:fs";

const [archivePath, expectedPath] = process.argv.slice(2);
const fd = openSync(archivePath, "r");
let requests = 0;
const source = {
    getKey: () => archivePath,
    getBytes: async (offset, length) => {
        requests += 1;
        const bytes = Buffer.alloc(length);
        const got = readSync(fd, bytes, 0, length, offset);
        return { data: bytes.buffer.slice(0, got) };
    },
};
const archive = new PMTiles(source);
const header = await archive.getHeader();
const metadata = await archive.getMetadata();

const expected = JSON.parse(readFileSync(expectedPath, "utf8"));
const held = new Set(expected.map(([z, x, y]) => `${z}/${x}/${y}`));
const failures = [];
for (const [z, x, y, base64] of expected) {
    const tile = await archive.getZxy(z, x, y);
    if (tile === undefined) {
        failures.push(`${z}/${x}/${y}: not found`);
    } else if (!Buffer.from(tile.data).equals(Buffer.from(base64, "base64"))) {
        failures.push(`${z}/${x}/${y}: other bytes (${tile.data.byteLength} for ${Buffer.from(base64, "base64").length})`);
    }
}
let absent = 0;
for (const [z, x, y] of expected) {
    for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
        const [nx, ny] = [x + dx, y + dy];
        if (nx < 0 || ny < 0 || nx >= 2 ** z || ny >= 2 ** z || held.has(`${z}/${nx}/${ny}`)) {
            continue;
        }
        absent += 1;
        if ((await archive.getZxy(z, nx, ny)) !== undefined) {
            failures.push(`${z}/${nx}/${ny}: found, but no such tile was made`);
        }
    }
}
console.log(JSON.stringify({ header, metadata, checked: expected.length, absent, requests, failures: failures.slice(0, 20), failed: failures.length }));
process.exit(failures.length === 0 ? 0 : 1);

// The baseline: Node.js's built-in URL over the same corpus (one address a line).
// Prints "<addresses per second> <parsed count>".
const fs = require("fs");
const corpus = fs.readFileSync(process.argv[2], "utf8").split("\n").filter((s) => s.length > 0);
const minSeconds = Number(process.argv[3] || "1");

function pass() {
  let parsed = 0;
  for (const input of corpus) {
    try {
      if (new URL(input).href.length > 0) parsed++;
    } catch {}
  }
  return parsed;
}

for (let i = 0; i < 20; i++) pass();  // warm up the JIT
let rounds = 0;
let parsed = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
do {
  parsed = pass();
  rounds++;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
} while (elapsed < minSeconds);
console.log(`${(rounds * corpus.length) / elapsed} ${parsed}`);

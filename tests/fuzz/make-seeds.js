// Writes every input of the web-platform-tests URL data as a seed file for the fuzzer:
//   node make-seeds.js ../url/data OUTDIR
const fs = require("fs");
const path = require("path");
const [dataDir, outDir] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });
let n = 0;
for (const name of ["urltestdata.json", "toascii.json"]) {
  for (const test of JSON.parse(fs.readFileSync(path.join(dataDir, name), "utf8"))) {
    if (typeof test !== "object") continue;
    const input = name === "toascii.json" ? `https://${test.input}/x` : test.input;
    fs.writeFileSync(path.join(outDir, `seed-${n++}`), input);
    if (test.base) fs.writeFileSync(path.join(outDir, `seed-${n++}`), test.base);
  }
}
console.log(`${n} seeds in ${outDir}`);

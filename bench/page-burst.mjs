// The output burst of the page benchmarks, made inside the page.

// Output like a busy build log: colours, paths, links, document paths, small tables, numbers.
export function burstScript(bytes, chunkBytes) {
  return `(() => {
    const parts = [];
    let size = 0, n = 0;
    while (size < ${bytes}) {
      let line = '\\x1b[2m[12:' + String(n % 60).padStart(2, '0') + ':07]\\x1b[0m \\x1b[32mINFO\\x1b[0m worker-' + (n % 16) +
        ' built src/modules/feature_' + (n % 97) + '.ts in ' + (n % 1000) / 10 + 'ms — see https://example.test/build/' + n +
        (n % 7 === 0 ? ' wrote /tmp/out/report-' + (n % 50) + '.pdf' : '') + ' \\x1b[1;34m' + n + '\\x1b[0m\\r\\n';
      // Now and then a small pipe table, for the table overlays to find.
      if (n % 30 === 0) line += '| job | state |\\r\\n|-----|-------|\\r\\n| build-' + n + ' | ok |\\r\\n';
      parts.push(line);
      size += line.length;
      n += 1;
    }
    const all = parts.join('').slice(0, ${bytes});
    const chunks = [];
    for (let i = 0; i < all.length; i += ${chunkBytes}) chunks.push(all.slice(i, i + ${chunkBytes}));
    return chunks;
  })()`;
}

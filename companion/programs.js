// Finding the programs the server starts: a file it may run, and a name looked
// up in the PATH directories.
import fs from 'node:fs';
import path from 'node:path';

export function isExecutableFile(file) {
  if (typeof file !== 'string' || file === '') return false;
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/** The first executable of this name in the PATH directories, or null. */
export function findOnPath(name, pathVar = process.env.PATH ?? '') {
  for (const dir of pathVar.split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return null;
}

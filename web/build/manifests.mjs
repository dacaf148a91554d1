// Run by the build: the app's manifest in each of the page's languages, its
// name and description from that language's catalogue, the rest from
// web/manifest.webmanifest (English, under its own name as before).
//   node manifests.mjs TEMPLATE OUTPUT_FOLDER
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { catalogues, directionOf, manifestFile } from '../page/wording.js';

// The manifest of `language`, as text.
export function manifestOf(template, language) {
  const words = catalogues[language];
  return `${JSON.stringify({ ...template, lang: language, dir: directionOf(language), name: words['manifest.name'],
    short_name: words['manifest.shortName'], description: words['manifest.description'] }, null, 2)}\n`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [templateFile, folder] = process.argv.slice(2);
  const template = JSON.parse(fs.readFileSync(templateFile, 'utf8'));
  for (const language of Object.keys(catalogues)) {
    fs.writeFileSync(path.join(folder, manifestFile(language)), manifestOf(template, language));
  }
}

// The downloads of a batch's DOLs and zip parts from their links: what is
// still held is offered at once, and anything else made again first
// (batch.js), as long as the files and the data file it was made of are
// still chosen. A second click meanwhile makes nothing more.
import { fail } from '../shared/problems.js';
import * as batches from './batch.js';
import { partLink } from './batch_view.js';
import { currentGeneration } from './chosen.js';
import { dataFile, segmentsOf } from './data_file.js';
import * as deliveries from './deliveries.js';
import { message as m } from './language.js';
import { lastParts } from './last_batch.js';
import { say } from './page_view.js';
import { zipper } from './zip_client.js';

// A Blob's URL is let go this long after its download began: the browser has the Blob by then.
const downloadUrlLife = 60_000;

function blobUrl(blob) {
  const url = URL.createObjectURL(blob);
  setTimeout(() => URL.revokeObjectURL(url), downloadUrlLife);
  return url;
}

// `workers`: { makers, zipWorkers, channels }, the page's.
export function downloads(workers) {
  const { makers, zipWorkers } = workers;

  function downloadPart(parts, part, link, event) {
    if (part.url) {
      link.href = part.url;
      return;
    }
    // Handed over long ago and no longer held: made again, DOL by DOL.
    event.preventDefault();
    if (part.remaking) return;
    part.remaking = true;
    const current = currentGeneration();
    const madeWith = part.jobs[0].dataFile;
    const held = dataFile();
    const zips = zipper(zipWorkers, madeWith);
    workers.channels.use((held?.id === madeWith ? segmentsOf(held, workers) : Promise.reject(fail('data-file-chosen-meanwhile')))
      .then(() => batches.remakePart({ jobs: part.jobs, makers, dataFile: madeWith, zips })))
      .then((blob) => {
        if (currentGeneration() !== current || lastParts() !== parts) throw fail('files-chosen-meanwhile');
        parts.hold(part, blob);
        link.click();
      })
      .catch((error) => say(m('links.partRemakeFailed', { number: part.number, reason: { problem: error } })))
      .finally(() => { part.remaking = false; });
  }

  return {
    // A DOL still held is offered at once; any other is made again first.
    downloadDol(job, link, event) {
      const held = batches.heldDol(job.row);
      if (held) {
        link.href = blobUrl(held);
        return;
      }
      event.preventDefault();
      if (job.remaking) return;
      job.remaking = true;
      const current = currentGeneration();
      batches.makeOne({ job, makers, dataFile: job.dataFile })
        .then(() => {
          if (currentGeneration() !== current) throw fail('files-chosen-meanwhile');
          link.click();
        })
        .catch((error) => say(m('row.remakeFailed', { name: job.name, reason: { problem: error } })))
        .finally(() => { job.remaking = false; });
    },

    // A part is handed to the browser's download as soon as it is complete; a lone zip is only offered.
    offerPart(parts, part) {
      if (!deliveries.offersZip(part)) return;
      const link = partLink(part, (clicked, event) => downloadPart(parts, part, clicked, event));
      link.href = part.url ?? '#';
      if (part.count > 1 && !part.handedOver) {
        part.handedOver = true;
        link.click();
      }
    },
  };
}

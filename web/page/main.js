// The page's entry: its language, its workers, what is chosen and the
// batches made of it, and on a host its offline copy.
import intakeNames from 'intake:names';
import { startBatches } from './batch_start.js';
import { startChoosing } from './chosen.js';
import { startInputs } from './inputs.js';
import { onChange, startLanguage } from './language.js';
import { makerMet } from './maker_peers.js';
import { keepOffline } from './offline.js';
import { notice, showDeliveries, showRomKinds } from './page_view.js';
import * as workerPool from './worker_pool.js';
import { zipLink } from './zip_client.js';

// One maker for each core the browser reports, up to 8: with more, a
// folder fills no sooner and each one takes memory of its own.
const makerCount = Math.min(8, Math.max(1, navigator.hardwareConcurrency || 2));
// Makers started before a batch, half of those reported (WebKit reports 4
// on 2 cores); more are started as it runs while they pay (batch.js).
const makersAtFirst = Math.min(makerCount, Math.max(2, Math.ceil(makerCount / 2)));

startLanguage(document.getElementById('language'));
showRomKinds(intakeNames.romEndings);
showDeliveries();

const channels = zipLink();
const workers = {
  channels,
  makersAtFirst,
  makers: workerPool.pool('make', { size: makerCount, kept: 1, onStart: (maker, others) => {
    channels.makerStarted(maker);
    makerMet(maker, others);
  } }),
  // The zip worker holds the zips being made: it is ended as idle only while no batch bound for a zip runs.
  zipWorkers: workerPool.pool('zip', { size: 1, kept: 0, busy: channels.busy, onStart: channels.zipWorkerStarted }),
};
startChoosing(workers.makers);
startBatches(workers);
startInputs(workers);
keepOffline(notice, onChange);

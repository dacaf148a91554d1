// The page's own elements, and what it says above the drop zone: a message
// (a problem, or what to do next), news that is no error, the data file's
// state in its step, and the ways of saving that this browser offers. Every
// text is a message of the catalogues (language.js), drawn anew in another
// language.
import { message as m, show, text } from './language.js';

const byId = (id) => document.getElementById(id);
export const dom = {
  dataFile: byId('data-file'), roms: byId('roms'), romFolder: byId('rom-folder'),
  chooseDataFile: byId('choose-data-file'), chooseRoms: byId('choose-roms'), chooseFolder: byId('choose-folder'),
  dataFileState: byId('data-file-state'), romKinds: byId('roms-kinds'),
  create: byId('create'), message: byId('message'), notice: byId('notice'), results: byId('results'),
  links: byId('all'), outcome: byId('outcome'), summary: byId('summary'), take: byId('take'),
  listHead: byId('list-head'), chosenCount: byId('chosen-count'), clear: byId('clear'),
  progressArea: byId('progress-area'), progress: byId('progress'),
  progressText: byId('progress-text'), cancel: byId('cancel'), question: byId('question'),
  questionText: byId('question-text'), replace: byId('replace'), skip: byId('skip'),
  deliveries: byId('deliveries'), oneDelivery: byId('one-delivery'),
};

// The ROMs' step says what it takes: `extensions`, a ROM's.
export function showRomKinds(extensions) {
  show(dom.romKinds, m('roms.kinds', { extensions: { list: extensions, join: 'list.files' } }));
}

// Only the ways of saving that this browser offers; a lone one needs no choice.
export function showDeliveries() {
  for (const choice of dom.deliveries.querySelectorAll('[data-needs]')) {
    if (typeof window[choice.dataset.needs] !== 'function') choice.remove();
  }
  const alone = dom.deliveries.querySelectorAll('input[name=delivery]').length === 1;
  dom.deliveries.hidden = alone;
  dom.oneDelivery.hidden = !alone;
}

// The way of saving chosen.
export const deliveryChosen = () => document.querySelector('input[name=delivery]:checked')?.value ?? 'links';

// `said`: a message (see language.js), a problem, or '' for none.
export function say(said, focus) {
  if (said === '') {
    dom.message.removeAttribute('data-text');
    dom.message.textContent = '';
  } else show(dom.message, said.key ? said : { problem: said });
  focus?.focus();
}

// Whether the message line says `said` (a message) now.
export const saying = (said) => dom.message.textContent === text(said);

// News that is no error: a new version of the page, say.
export function notice(said) {
  show(dom.notice, said);
}

// `said` of the data file; at a press of the button, the keyboard's focus
// goes to the data file's own button, which its step's state describes (a
// check that ends later, while the person types a name, say, leaves the
// focus where it is).
export function askForDataFile(said, { focus = true } = {}) {
  say(said, focus ? dom.chooseDataFile : undefined);
}

// The data file's step: `state` is null (none chosen), 'reading', 'fine'
// (with `said`, its facts) or 'wrong'.
export function dataFileState(state, file, said) {
  dom.dataFileState.className = `state ${state ?? ''}`.trim();
  if (!state) {
    dom.dataFileState.removeAttribute('data-text');
    dom.dataFileState.textContent = '';
    return;
  }
  const words = { reading: m('dataFile.reading', { file }), wrong: m('dataFile.wrong', { file }) };
  show(dom.dataFileState, state === 'fine' ? m('dataFile.fine', { file, facts: said }) : words[state]);
}

// The page's start-up sequence: wire every element to its handlers, then start the page.
import * as model from './model.js';
import * as edits from './edits.js';
import * as derive from './derive.js';
import { parseMarkdown, serializeMarkdown } from './markdown.js';
import { serializeBrief } from './brief.js';
import { toast, recentToasts, lastToast, clearToasts } from './notify.js';
import { IN_SHELL } from './shell/bridge.js';
import * as files from './shell/files.js';
import { bootstrapShell, setChatToggle } from './shell/bootstrap.js';
import { openDocs, DOCS_URL } from './shell/docs.js';
import * as lifecycle from './lifecycle.js';
import * as geometry from './canvas/geometry.js';
import * as draw from './canvas/draw.js';
import * as search from './canvas/search.js';
import * as text from './canvas/text.js';
import * as flow from './canvas/flow.js';
import * as interaction from './canvas/interaction.js';
import { THEME, PKG_COLORS, pkgColor } from './canvas/theme.js';
import { surface, setSurface, resizeCanvas, watchCanvasSize } from './canvas/surface.js';
import * as chat from './chat/panel.js';
import { mountToast } from './panels/toast.js';
import * as toolbar from './panels/toolbar.js';
import {
  mountInspector, setInspector, renderInspector, addPropRow, addMethodRow, focusRowInput,
  focusNameInput, focusRowSelect, cyclePropType,
} from './panels/inspector.js';

// The core, for the developer console and for tests. Live values (the selection, the open
// file) are read through getters, since a copied binding would go stale.
window.tamblet = {
  ...model,
  ...edits,
  ...derive,
  IN_SHELL,
  parseMarkdown,
  serializeMarkdown,
  serializeBrief,
  toast,
  recentToasts,
  lastToast,
  clearToasts,
  applyDocument: lifecycle.applyDocument,
  newDocument: lifecycle.newDocument,
  loadWelcomeExample: lifecycle.loadWelcomeExample,
  WELCOME_DOC: lifecycle.WELCOME_DOC,
  setInspector,
  renderInspector,
  addPropRow,
  addMethodRow,
  focusRowInput,
  focusNameInput,
  focusRowSelect,
  cyclePropType,
  setMode: toolbar.setMode,
  renderToolbar: toolbar.renderToolbar,
  refreshFlowPick: toolbar.refreshFlowPick,
  toggleCollapse: toolbar.toggleCollapse,
  toggleShortcuts: toolbar.toggleShortcuts,
  closeShortcuts: toolbar.closeShortcuts,
  addNode: toolbar.addNode,
  setCurrentFile: files.setCurrentFile,
  nativeOpen: files.nativeOpen,
  nativeSave: files.nativeSave,
  nativeSaveAs: files.nativeSaveAs,
  downloadText: files.downloadText,
  openDocs,
  DOCS_URL,
  setChatToggle,
  get currentFilePath() { return files.currentFilePath; },
  get selected() { return model.selected; },
  // A module namespace, so the chat's session id and busy flag read live.
  chat,
  select: interaction.select,
  canvas: {
    ...geometry,
    ...draw,
    ...search,
    ...text,
    ...flow,
    ...interaction,
    get drag() { return interaction.drag; },
    get spaceDown() { return interaction.spaceDown; },
    get dragLink() { return draw.dragLink; },
    get stepLink() { return flow.stepLink; },
    get searchQuery() { return search.searchQuery; },
    THEME,
    PKG_COLORS,
    pkgColor,
    surface,
    resizeCanvas,
  },
};

mountToast();
toolbar.mountToolbar();
mountInspector();
setSurface(document.getElementById('canvas'));
watchCanvasSize();
interaction.mountInteraction();
interaction.setCanvasHooks({ addPropRow, addMethodRow });

chat.mountChat();
setChatToggle(chat.toggleChat);
bootstrapShell();
lifecycle.startPage();

// The page's start-up sequence.
import * as model from './model.js';
import { IN_SHELL } from './shell/bridge.js';

// The core, for the developer console and for tests.
window.tamblet = { ...model, IN_SHELL };

import { state } from '../model.js';

// The canvas palette and fonts. The canvas cannot read CSS custom properties cheaply on
// every frame, so it keeps its own copy of the stylesheet's tokens; `primary` is the one
// deliberate difference (a yellower brown that reads better as a thin outline on white).

export const THEME = {
  canvas: '#fef9f2',
  grid: '#f5ecdc',
  card: '#ffffff',
  pane: '#fdefd6',
  capPane: '#f0e9f8',
  hairlineStrong: '#d8c8a9',
  surfaceStrong: '#f0e4cd',
  ink: '#26251e',
  body: '#5a5852',
  muted: '#807d72',
  mutedSoft: '#a09c92',
  accent: '#daa35a',
  primary: '#8d6a10',
  inherit: '#6f8fc9',
  impl: '#9a7fc4',
  uses: '#a09c92',
  pkgdep: '#c08532',
  circular: '#cf2d56',
  method: '#4f6fa5',
  searchHit: 'rgba(218,163,90,0.28)',
};

export const PKG_COLORS = ['#dfa88f', '#9fc9a2', '#9fbbe0', '#c0a8dd', '#c08532', '#daa35a'];

const SANS = '-apple-system, system-ui, sans-serif';

export const FONTS = {
  label: `600 9px ${SANS}`,
  name: `600 13px ${SANS}`,
  row: '12px ui-monospace, "SF Mono", Menlo, monospace',
  circular: `600 10px ${SANS}`,
};

// The colour follows the bucket's place in the list, so it is never stored and deleting a
// bucket recolours the ones after it. `positions` is an optional id → place map for callers
// that colour many nodes in one pass.
export function pkgColor(id, positions = null) {
  const at = positions ? (positions.get(id) ?? -1) : state.packages.findIndex((p) => p.id === id);
  return at < 0 ? THEME.mutedSoft : PKG_COLORS[at % PKG_COLORS.length];
}

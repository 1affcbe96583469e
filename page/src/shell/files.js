// The document file that is open, if any, and the page title that names it.
export let currentFilePath = null;

export function setCurrentFile(path) {
  currentFilePath = path || null;
  document.title = currentFilePath == null ? 'Tamblet' : `Tamblet — ${baseName(currentFilePath)}`;
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

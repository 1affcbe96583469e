// A throwaway HTTPS update server for the host tests.
//
//   node https_server.mjs CERT KEY ROOT [PATH=LOCATION ...]
//
// Serves the files under ROOT on 127.0.0.1 over HTTPS and, on a second ephemeral port, over
// plain HTTP (the target of redirects that must not be followed); answers each PATH=LOCATION
// with a 302 to LOCATION, where "{http}" stands for the plain port; 404 for everything else.
// Prints "HTTPS_PORT HTTP_PORT" on one line once both listen. Exits when its standard input closes (the test is done or has died) or after 60 s,
// so no run of the tests leaves it behind.
import { readFileSync } from 'node:fs';
import { createServer as createPlainServer } from 'node:http';
import { createServer } from 'node:https';
import { join, normalize } from 'node:path';

const [cert, key, root, ...redirectArgs] = process.argv.slice(2);
const redirects = new Map(redirectArgs.map((arg) => {
  const at = arg.indexOf('=');
  return [arg.slice(0, at), arg.slice(at + 1)];
}));

const plain = createPlainServer((req, res) => serve(req, res, false));
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) =>
  serve(req, res, true));

function serve(req, res, secure) {
  const path = new URL(req.url, 'https://127.0.0.1').pathname;
  if (secure && redirects.has(path)) {
    const location = redirects.get(path).replace('{http}', String(plain.address().port));
    res.writeHead(302, { Location: location }).end();
    return;
  }
  const rel = normalize(decodeURIComponent(path)).replace(/^\/+/, '');
  let body = null;
  if (req.method === 'GET' && rel && !rel.startsWith('..')) {
    try {
      body = readFileSync(join(root, rel));
    } catch {
      body = null;
    }
  }
  if (body === null) {
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body);
}

plain.listen(0, '127.0.0.1', () => {
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${server.address().port} ${plain.address().port}\n`);
  });
});

const stop = () => process.exit(0);
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
setTimeout(stop, 60_000);

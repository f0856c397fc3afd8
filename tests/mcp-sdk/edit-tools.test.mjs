// An edit tool through the SDK's client, with a stand-in for the running application's bridge.
// Usage: node edit-tools.test.mjs <zelvik-kesta-mcp> <kesta_mcp_fixture>
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [program, fixture] = process.argv.slice(2);
if (!program || !fixture) throw new Error('usage: node edit-tools.test.mjs <zelvik-kesta-mcp> <kesta_mcp_fixture>');

const dataDir = mkdtempSync(join(tmpdir(), 'kesta-mcp-edit-'));
after(() => rmSync(dataDir, { recursive: true, force: true }));
execFileSync(fixture, [dataDir]);

// Answers every request line with done, changed 2, and keeps the lines it read.
const token = randomBytes(32).toString('hex');
const lines = [];
const bridge = createServer((socket) => {
  let buffered = '';
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    buffered += chunk;
    const end = buffered.indexOf('\n');
    if (end < 0) return;
    lines.push(buffered.slice(0, end));
    socket.end('{"status":"done","changed":2}\n');
  });
});
await new Promise((resolve) => bridge.listen(0, '127.0.0.1', resolve));
after(() => bridge.close());
writeFileSync(join(dataDir, 'ai-bridge.json'), JSON.stringify({ port: bridge.address().port, token, pid: process.pid }), {
  mode: 0o600,
});

test('set_rating returns the approved change', async () => {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--allow-edits', '--data-dir', dataDir],
    stderr: 'pipe',
  });
  const client = new Client({ name: 'kesta-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    const result = await client.callTool({ name: 'set_rating', arguments: { ids: [12, 40], rating: 4 } });
    assert.equal(result.isError, false);
    assert.deepEqual(result.content, [{ type: 'text', text: '{"approvedByUser":true,"changed":2,"library":"Zelvik"}' }]);
    assert.deepEqual(lines, [
      JSON.stringify({ v: 1, token, library: 'Zelvik', request: { op: 'setRating', ids: [12, 40], rating: 4 } }),
    ]);
  } finally {
    await client.close();
  }
});

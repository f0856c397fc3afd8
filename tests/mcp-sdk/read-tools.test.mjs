// The read tools over a data folder that kesta_mcp_fixture writes, through the SDK's client.
// Usage: node read-tools.test.mjs <zelvik-kesta-mcp> <kesta_mcp_fixture>
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [program, fixture] = process.argv.slice(2);
if (!program || !fixture) throw new Error('usage: node read-tools.test.mjs <zelvik-kesta-mcp> <kesta_mcp_fixture>');

const dataDir = mkdtempSync(join(tmpdir(), 'kesta-mcp-read-'));
after(() => rmSync(dataDir, { recursive: true, force: true }));
const ids = Object.fromEntries(
  execFileSync(fixture, [dataDir], { encoding: 'utf8' }).trim().split(' ').map((kv) => kv.split('=').map((x, i) => (i ? Number(x) : x))),
);

async function withClient(args, body) {
  const transport = new StdioClientTransport({ command: program, args: [...args, '--data-dir', dataDir], stderr: 'pipe' });
  const client = new Client({ name: 'kesta-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    await body(client);
  } finally {
    await client.close();
  }
}

function textOf(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}

test('search, view and the locked item with pictures allowed', async () => {
  await withClient(['--allow-images'], async (client) => {
    const found = await client.callTool({ name: 'search_items', arguments: { query: 'co dau' } });
    assert.equal(found.isError, false);
    const page = JSON.parse(textOf(found));
    assert.deepEqual(page.items.map((i) => i.id), [ids.picture]);
    assert.equal(page.items[0].title, 'cô dâu');

    const view = await client.callTool({ name: 'view_image', arguments: { id: ids.picture, max_side: 512 } });
    assert.equal(view.isError, false);
    assert.equal(view.content[0].type, 'image');
    assert.equal(view.content[0].mimeType, 'image/jpeg');
    assert.ok(Buffer.from(view.content[0].data, 'base64').subarray(0, 2).equals(Buffer.from([0xff, 0xd8])));
    assert.deepEqual(view.content[1], { type: 'text', text: '512x384 JPEG preview (metadata removed)' });

    const hidden = await client.callTool({ name: 'get_item', arguments: { id: ids.locked } });
    assert.equal(hidden.isError, true);
    assert.equal(textOf(hidden), `no item ${ids.locked}`);
  });
});

test('without --allow-images view_image refuses', async () => {
  await withClient([], async (client) => {
    const view = await client.callTool({ name: 'view_image', arguments: { id: ids.picture } });
    assert.equal(view.isError, true);
    assert.match(textOf(view), /^Sending pictures is off for this connection\./);
  });
});

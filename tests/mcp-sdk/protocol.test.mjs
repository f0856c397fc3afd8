// zelvik-kesta-mcp as an independent client library sees it: the SDK's client over its stdio
// transport. Usage: node protocol.test.mjs <path of zelvik-kesta-mcp>
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const program = process.argv[2];
if (!program) throw new Error('usage: node protocol.test.mjs <zelvik-kesta-mcp>');

async function connect(args) {
  const dataDir = mkdtempSync(join(tmpdir(), 'kesta-mcp-sdk-'));
  const transport = new StdioClientTransport({
    command: program,
    args: [...args, '--data-dir', dataDir],
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'kesta-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    client,
    async close() {
      await client.close();
      const end = await exited;
      rmSync(dataDir, { recursive: true, force: true });
      return { ...end, stderr };
    },
  };
}

test('the server as the SDK client sees it, with pictures and edits on', async () => {
  const s = await connect(['--allow-images', '--allow-edits']);
  try {
    assert.deepEqual(s.client.getServerVersion(), { name: 'zelvik-kesta', version: '0.1.0' });
    assert.equal(Buffer.byteLength(s.client.getInstructions(), 'utf8'), 948);
    assert.deepEqual(s.client.getServerCapabilities(), { tools: {} });

    const { tools } = await s.client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'add_tags', 'add_to_folder', 'get_item', 'library_info', 'list_folders', 'list_tags', 'recent_items',
      'remove_from_folder', 'remove_tags', 'search_items', 'set_color_label', 'set_rating', 'view_image',
    ]);

    await assert.rejects(s.client.callTool({ name: 'nope', arguments: {} }), (e) => e.code === -32602);

    const missing = await s.client.callTool({ name: 'get_item', arguments: {} });
    assert.equal(missing.isError, true);
    assert.deepEqual(missing.content, [
      { type: 'text', text: 'failed to deserialize parameters: missing field `id`' },
    ]);

    // The connection stays usable after both failures.
    assert.deepEqual(await s.client.ping(), {});
  } finally {
    const end = await s.close();
    assert.deepEqual({ code: end.code, signal: end.signal }, { code: 0, signal: null }, end.stderr);
    assert.equal(end.stderr, '');
  }
});

test('without flags the edit tools are gone and calling one is an unknown tool', async () => {
  const s = await connect([]);
  try {
    assert.equal(Buffer.byteLength(s.client.getInstructions(), 'utf8'), 534);
    const { tools } = await s.client.listTools();
    assert.equal(tools.length, 7);
    await assert.rejects(
      s.client.callTool({ name: 'set_rating', arguments: { ids: [1], rating: 3 } }),
      (e) => e.code === -32602 && /tool not found/.test(e.message),
    );
  } finally {
    const end = await s.close();
    assert.equal(end.code, 0);
  }
});

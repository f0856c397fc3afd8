// Which ingest side the card-import view talks to: the application's, or in a plain browser
// (no application behind the page) an in-page model.
import { transport } from '../transport';
import { ingestApi, type IngestApi } from './ingestApi';

export function isDemo(): boolean {
    const t = transport();
    return t.kind === 'memory' && !t.inShell;
}

export function ingestFor(): { ingest: IngestApi; pickerKey: boolean } {
    return { ingest: ingestApi, pickerKey: false };
}

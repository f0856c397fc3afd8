// The web benchmarks run in the web project's setting: its packages, jsdom and React.
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../../apps/desktop/web/', import.meta.url));

export default {
    root: web,
    resolve: {
        // This folder has no packages of its own: bare imports come from the web project.
        alias: [{ find: /^(react-dom|react|@testing-library\/react)(\/.*)?$/, replacement: `${web}node_modules/$1$2` }],
    },
    server: { fs: { allow: [fileURLToPath(new URL('../../', import.meta.url))] } },
    test: {
        environment: 'jsdom',
        globals: true,
        benchmark: { include: [fileURLToPath(new URL('./*.bench.ts', import.meta.url))] },
    },
};

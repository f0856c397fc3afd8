// Loaded before every unit test file. A render followed by a wait for what it shows can take more
// than the library's default second when the tests share a small machine with the C++ build.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 5000 });

// @vitest-environment node
import { fold } from './fold';

describe('fold', () => {
    it.each([
        ['Đà Lạt', 'da lat'],
        ['Ảnh CƯỚI', 'anh cuoi'],
        ['e\u0301', 'e'],
        ['ĐƯỜNG đi', 'duong di'],
        ['Café 2024', 'cafe 2024'],
        ['', ''],
    ])('%j folds to %j', (input, out) => {
        expect(fold(input)).toBe(out);
    });
});

// The one folding of texts for searches: accents and case do not count, so "Đà Lạt" is found
// by "da lat". Every search field imports this; none builds its own.
export function fold(text: string): string {
    return text
        .normalize('NFD')
        .replace(/[\u0300-\u036f]/g, '')
        .replace(/[đĐ]/g, 'd')
        .toLowerCase();
}

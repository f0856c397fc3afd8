// The approval's reference code as the studio reads it out to the client: short, in capitals,
// split in two halves when it is whole.
export function formatApprovalDigest(digest: string): string {
    const head = digest.slice(0, 8).toUpperCase();
    return head.length === 8 ? `${head.slice(0, 4)}-${head.slice(4)}` : head;
}

// Types of scripts/gen-assets.mjs for the pages' tests.
export function cspHash(bytes: string | Uint8Array): string;
export function inlineHashes(html: Uint8Array): string[];
export function generate(distDir: string): string;
export function writeIfChanged(outFile: string, content: string): boolean;

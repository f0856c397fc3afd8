// Refusals as the application sends them, for tests: the code, and beside it the text unchanged
// (by default the code's own words, as the whole-text refusals read: "dorsk-not-paired").
import { Refusal, type RefusalCode } from './refusals';

export function refusal(code: RefusalCode, text: string = code.replace(/_/g, '-')): Refusal {
    return new Refusal(code, text);
}

// What the window shows of the AI assistant: its confirmation card, and its block of the
// preferences.
export { AiConfirmCard } from './AiConfirmCard';
export { AssistantSettings } from './AssistantSettings';

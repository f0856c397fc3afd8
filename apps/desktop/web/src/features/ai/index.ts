// What the window shows of the AI assistant: its confirmation card.
export { AiConfirmCard } from './AiConfirmCard';

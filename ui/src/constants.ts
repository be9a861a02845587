// Fixed hosts and names of the page; the placeholder domain stands for the maker's own.
export const DEFAULT_GATEWAY_ORIGIN = 'wss://gateway.tavo.example';
export const DEFAULT_GATEWAY_HOST = 'gateway.tavo.example';
export const CONSOLE_ORIGIN = 'https://tavo.example';
export const DOCS_ORIGIN = 'https://docs.tavo.example';
/** launchd label of the separately installed command-line node. */
export const NODE_AGENT_LABEL = 'example.tavo.node';
/** The maker's social-media profile, where model requests go as direct messages. */
export const SOCIAL_PROFILE_URL = 'https://social.tavo.example/tavocompute';
export const SOCIAL_HANDLE = '@tavocompute';

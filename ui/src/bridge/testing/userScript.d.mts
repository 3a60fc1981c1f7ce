export const userScriptFile: string;
export function userScriptSource(label: string, token: string): string;
export function installWebKitHandler(global: object, answer: (message: unknown) => unknown): void;

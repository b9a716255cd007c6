// How the core's commands reach the web platform: each driver offers a map of handlers for the
// commands it runs, and one executor is composed of them all.
import type { CommandExecutor, CoreHost } from '../core/coreHost';
import type { Command, CommandOf } from '../core/protocol';

export type CommandHandler<K extends Command['type']> = (command: CommandOf<K>, host: CoreHost) => void;
export type CommandHandlers = { [K in Command['type']]?: CommandHandler<K> };
type AllHandlers = { [K in Command['type']]: CommandHandler<K> };

// One executor from the drivers' handler maps; TypeScript refuses a command nobody handles.
export function composeHandlers(handlers: AllHandlers): CommandExecutor {
  return (command, host) => {
    const handler = handlers[command.type] as (c: Command, h: CoreHost) => void;
    handler(command, host);
  };
}

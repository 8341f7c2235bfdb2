// The home page's own module: the account (sign-in, its return from Google,
// the automatic sign-in after a registration).
import { mountAccount } from './shared/account.js';

mountAccount();
